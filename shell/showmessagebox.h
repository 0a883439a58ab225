#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tandrel {

// A notice without buttons shown while some longer work goes on: it stays up at least
// minimum_time seconds, closes once the caller has said the work is over (set_running(false))
// and the minimum has passed, and closes in any case after maximum_time seconds. The timing
// runs on the object's own thread; the box is shown and closed on the GUI thread through the
// queued signals started and finished.
class ShowMessageBox : public QThread {
    Q_OBJECT
public:
    // Length of one step of the timing loop, in seconds.
    static constexpr double SLEEPTIME = 0.2;

    // Waits one step; the default sleeps SLEEPTIME (cut short when the object is destroyed).
    using Sleep = std::function<void()>;

    // Shows the notice: starts the thread at once. A negative or NaN time counts as 0.
    explicit ShowMessageBox(const QString &text, QWidget *parent = nullptr,
                            double minimum_time = 1.0, double maximum_time = 24.0,
                            Sleep sleep = {});
    // Ends the timing loop early if it still runs and waits for the thread.
    ~ShowMessageBox() override;

    // false says the work is over; it counts whenever it is made, even before the thread
    // has shown the box.
    void set_running(bool must_run);

    // Its Qt parent is the constructor's parent; this object deletes it in any case.
    QPointer<QMessageBox> message_box;

signals:
    // Emitted by run only; they hide QThread's signals of the same names, which still work
    // when named as &QThread::started and &QThread::finished.
    void started();
    void finished();

protected:
    void run() override;

private:
    void sleep_step();

    std::atomic<bool> must_run{false};
    double time_left;
    double time_stop;
    Sleep sleep_;

    std::atomic<bool> must_stop_{false};
    std::mutex wake_mutex_;
    std::condition_variable wake_;
};

} // namespace tandrel
