#include "shell/showmessagebox.h"

#include "tessary/threadsync.h"

#include "tessary/error.h"

#include <chrono>

namespace tandrel {

namespace {

// A counter that runs out only by reaching exactly zero: a negative or NaN time would never
// get there and keep the box up for good, so it counts as none.
double counter_start(double seconds) { return seconds > 0.0 ? seconds : 0.0; }

} // namespace

ShowMessageBox::ShowMessageBox(const QString &text, QWidget *parent, double minimum_time,
                               double maximum_time, Sleep sleep)
    : QThread(parent),
      message_box(new QMessageBox(parent)),
      time_left(counter_start(minimum_time)),
      time_stop(counter_start(maximum_time)),
      sleep_(std::move(sleep))
{
    message_box->setText(text);
    message_box->setStandardButtons(QMessageBox::NoButton);
    connect(this, &ShowMessageBox::started, message_box, &QMessageBox::show);
    connect(this, &ShowMessageBox::finished, message_box, &QMessageBox::accept);
    // Up from here on: a set_running(false) made before the thread gets going must still
    // count, so run does not set the flag itself.
    must_run = true;
    start();
}

ShowMessageBox::~ShowMessageBox()
{
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        must_stop_ = true;
    }
    wake_.notify_all();
    wait();
    tessary::observe_run_end(this);
    delete message_box.data();
}

void ShowMessageBox::set_running(bool running) { must_run = running; }

void ShowMessageBox::sleep_step()
{
    if (sleep_) {
        sleep_();
        return;
    }
    std::unique_lock<std::mutex> lock(wake_mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(SLEEPTIME),
                   [this] { return must_stop_.load(); });
}

void ShowMessageBox::run()
{
    tessary::run_guarded([this] {
        emit started();
        // The counters reach exactly zero only through the clamp below; the test is exact.
        while ((must_run || time_left != 0.0) && time_stop != 0.0 && !must_stop_) {
            sleep_step();
            if (time_left > 0) {
                time_left -= SLEEPTIME;
                if (time_left < 0.0)
                    time_left = 0.0;
            }
            if (time_stop > 0) {
                time_stop -= SLEEPTIME;
                if (time_stop < 0.0)
                    time_stop = 0.0;
            }
        }
        emit finished();
    });
    tessary::announce_run_end(this);
}

} // namespace tandrel
