#include "session/repeater.h"

#include <algorithm>

namespace tandrel {

Repeater::Repeater(Session &session, QObject *parent) : QObject(parent), session_(session)
{
    static const int id = qRegisterMetaType<RepeatStatus>("tandrel::RepeatStatus");
    Q_UNUSED(id);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { send_once(); });
    connect(&session_, &Session::send_finished, this, &Repeater::send_finished);
    connect(&session_, &Session::state_changed, this, [this](Session::State state) {
        if (state != Session::State::Connected && status_.running)
            end(SendVerdict::NotConnected);
    });
}

void Repeater::start(const RepeatRequest &request)
{
    stop();
    if (session_.state() != Session::State::Connected)
        return;
    request_ = request;
    target_ = session_.target();
    in_flight_.reset(); // an earlier repeat's last send is not this one's
    status_ = RepeatStatus{true, 0, request.count, false, SendVerdict::Sent};
    emit changed(status_);
    timer_.start(
        std::max<std::chrono::milliseconds>(request.interval, std::chrono::milliseconds(1)));
    send_once();
}

void Repeater::stop()
{
    if (status_.running)
        end(SendVerdict::Sent);
}

void Repeater::end(SendVerdict why, bool completed)
{
    timer_.stop();
    status_.running = false;
    status_.completed = completed;
    status_.stopped_by = why;
    emit changed(status_);
}

void Repeater::send_once()
{
    if (!status_.running || in_flight_)
        return;
    in_flight_ = 0;
    const quint64 id =
        session_.send(request_.bytes, request_.ending, SendOrigin::Repeat, request_.shown, target_);
    if (in_flight_ == quint64(0))
        in_flight_ = id;
}

void Repeater::send_finished(const SendReport &report)
{
    if (report.origin != SendOrigin::Repeat || !in_flight_
        || (*in_flight_ != 0 && *in_flight_ != report.id))
        return;
    in_flight_.reset();
    if (!status_.running) {
        // Stopped while its last send was on its way: that one still counts once it went.
        if (report.verdict == SendVerdict::Sent) {
            ++status_.sent;
            emit changed(status_);
        }
        return;
    }
    if (report.verdict != SendVerdict::Sent) {
        end(report.verdict);
        return;
    }
    // Started while a server waited for its client: the rest goes to the one the first reached.
    if (target_.client == tessary::ANY_CLIENT)
        target_.client = report.client;
    ++status_.sent;
    emit changed(status_);
    if (status_.count && status_.sent >= *status_.count)
        end(SendVerdict::Sent, true);
}

} // namespace tandrel
