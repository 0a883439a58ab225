#include "session/connectionsetup.h"

#include "session/flowthread.h"

#include "tessary/connectcontrol.h"
#include "tessary/createconnections.h"
#include "tessary/serialconnection.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <mutex>

namespace tandrel {

namespace {

std::mutex g_hook_mutex;
std::function<void()> g_before_hand_over;

void run_hand_over_hook()
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock(g_hook_mutex);
        hook = std::exchange(g_before_hand_over, nullptr);
    }
    if (hook)
        hook();
}

} // namespace

namespace testing {
void before_next_hand_over(std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_before_hand_over = std::move(hook);
}
} // namespace testing

// What one set-up builds on its thread. The connection is handed over under the lock, so a
// give-up never races with the hand-over: a given-up set-up ends what it built on its own
// thread, where the connection's signals still live.
struct ConnectionSetUp::Job {
    explicit Job(SessionSettings settings)
        : settings(std::move(settings)),
          control(std::make_shared<tessary::ConnectControl>(this->settings.connect_limit))
    {
    }

    const SessionSettings settings;
    const std::shared_ptr<tessary::ConnectControl> control;

    std::optional<double> read_timeout() const
    {
        if (!settings.read_timeout)
            return std::nullopt;
        return std::chrono::duration<double>(*settings.read_timeout).count();
    }

    std::shared_ptr<tessary::Connection> make() const
    {
        // A serial port opens at once or fails at once: nothing to bound or abort.
        if (settings.serial)
            return std::make_shared<tessary::SerialConnection>(*settings.serial, read_timeout());
        const tessary::ConnectScope scope(control);
        return std::make_shared<tessary::CreateConnections>(
            settings.mode, settings.remote, settings.local, /*interactive=*/false,
            /*udp_broadcast=*/false, /*is_bytes=*/false, read_timeout(), settings.bind_client,
            settings.one_client);
    }

    void build(QThread *owner)
    {
        std::shared_ptr<tessary::Connection> made = make();
        run_hand_over_hook();
        std::lock_guard<std::mutex> lock(mutex);
        if (given_up) {
            // Whatever the device did meanwhile (a reset, say) is nobody's concern now.
            made->end_connection_quietly();
            return;
        }
        made->deliver_signals_on(owner);
        connection = std::move(made);
    }

    // On the owner's thread: what was built, or null.
    std::shared_ptr<tessary::Connection> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(connection);
    }

    // On the owner's thread: stops the set-up; returns a connection it had already handed over.
    std::shared_ptr<tessary::Connection> give_up()
    {
        control->abort();
        std::lock_guard<std::mutex> lock(mutex);
        given_up = true;
        return std::move(connection);
    }

private:
    std::mutex mutex;
    bool given_up = false;
    std::shared_ptr<tessary::Connection> connection;
};

ConnectionSetUp::ConnectionSetUp(Done done, QObject *parent)
    : QObject(parent),
      done_(std::move(done))
{
}

ConnectionSetUp::~ConnectionSetUp()
{
    give_up();
    const QDeadlineTimer deadline(JOIN_MS);
    for (auto &thread : given_up_)
        FlowThread::abandon(thread.release(),
                            static_cast<unsigned long>(qMax<qint64>(0, deadline.remainingTime())));
}

void ConnectionSetUp::start(const SessionSettings &settings)
{
    give_up();
    auto job = std::make_shared<Job>(settings);
    job_ = job;
    QThread *owner = thread();
    thread_ = std::make_unique<FlowThread>([job, owner] { job->build(owner); });
    FlowThread *started = thread_.get();
    connect(started, &QThread::finished, this, [this, started] { thread_finished(started); });
    thread_->start();
}

void ConnectionSetUp::give_up()
{
    if (!thread_)
        return;
    const std::shared_ptr<tessary::Connection> late = std::exchange(job_, nullptr)->give_up();
    given_up_.push_back(std::move(thread_));
    if (late)
        late->end_connection_quietly();
}

void ConnectionSetUp::thread_finished(FlowThread *thread)
{
    if (thread != thread_.get()) {
        // A given-up one: joined now that it has ended.
        const auto found =
            std::find_if(given_up_.begin(), given_up_.end(),
                         [thread](const auto &held) { return held.get() == thread; });
        if (found != given_up_.end())
            given_up_.erase(found);
        return;
    }
    thread_->wait();
    const std::exception_ptr failure = thread_->failure();
    thread_.reset();
    std::shared_ptr<tessary::Connection> made = std::exchange(job_, nullptr)->take();
    const std::exception_ptr failed = made ? nullptr : failure;
    done_(std::move(made), failed);
}

} // namespace tandrel
