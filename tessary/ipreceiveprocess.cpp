#include "tessary/ipreceiveprocess.h"

#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"
#include "tessary/utf8.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace tessary {

namespace {

// A burst is complete at this many read time-outs in a row after the last read that returned.
constexpr int BURST_SILENCE_TIME_OUTS = 4;

double effective_timeout(std::optional<double> timeout)
{
    return timeout && *timeout != 0 ? *timeout : SOCKET_READ_TIMEOUT;
}

QString message_of(const std::exception &failure) { return QString::fromUtf8(failure.what()); }

void register_failure_type()
{
    static const int id = qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    Q_UNUSED(id);
}

} // namespace

IpReceiveProcess::IpReceiveProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue,
                                   bool interactive, std::optional<double> timeout)
    : sock(std::move(sock)),
      sock_queue(std::move(sock_queue)),
      interactive(interactive),
      timeout(effective_timeout(timeout))
{
    register_failure_type();
}

IpReceiveProcess::~IpReceiveProcess() { stop_and_wait(); }

void IpReceiveProcess::stop_and_wait()
{
    // The loops look at the flag at least once per time-out, so this wait is short.
    must_stop.store(true);
    if (QThread::currentThread() != this) {
        wait();
        observe_run_end(this);
    }
}

template <typename Body>
void IpReceiveProcess::run_body(Body &&body)
{
    run_guarded(std::forward<Body>(body));
    announce_run_end(this);
}

QMetaObject::Connection
IpReceiveProcess::connect_on_finished(QObject *context,
                                      std::function<void(const QString &)> on_finished)
{
    return connect(
            this, &IpReceiveProcess::thread_finished, context,
            [on_finished = std::move(on_finished)](const QString &message) { on_finished(message); },
            Qt::QueuedConnection);
}

QMetaObject::Connection
IpReceiveProcess::connect_on_failed(QObject *context,
                                    std::function<void(std::exception_ptr)> on_failed)
{
    return connect(
            this, &IpReceiveProcess::thread_failed, context,
            [on_failed = std::move(on_failed)](std::exception_ptr failure) { on_failed(failure); },
            Qt::QueuedConnection);
}

void IpReceiveProcess::run()
{
    run_body([this] { receive(sock); });
}

bool IpReceiveProcess::receive(const SocketPtr &sock, QByteArray data)
{
    int time_outs = 0;
    QByteArray pending = std::move(data);
    sock->set_timeout(timeout);
    for (;;) {
        try {
            QByteArray received = sock->recv(SOCKET_MAX_READ_NUM);
            if (received.isEmpty() && sock->type() == Socket::Type::Tcp) {
                // Orderly close (or shut down by the owner): every further read would return
                // at once with nothing. Deliver what is pending and wait for the stop.
                flush(pending);
                wait_for_stop();
            } else {
                pending.append(received);
                time_outs = 0;
            }
        } catch (const TimeoutError &) {
            ++time_outs;
            if (!pending.isEmpty() && time_outs >= BURST_SILENCE_TIME_OUTS) {
                flush(pending);
                time_outs = 0;
            }
        } catch (const std::exception &e) {
            report_failure("00", std::current_exception());
            return false;
        }
        if (must_stop.load()) {
            emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
            return true;
        }
    }
}

void IpReceiveProcess::flush(QByteArray &pending)
{
    if (pending.isEmpty())
        return;
    if (!interactive) {
        rd_queue.put(std::move(pending));
        pending = QByteArray();
        return;
    }
    try {
        diag(decode_utf8_strict(pending));
    } catch (const DecodeError &e) {
        diag(QStringLiteral("[tessary][04] Error: ") + message_of(e));
    }
    pending = QByteArray();
}

QByteArray IpReceiveProcess::read(int max_rd) { return rd_queue.take(max_rd); }

void IpReceiveProcess::close()
{
    must_stop.store(true);
    QCoreApplication::processEvents();
    pause();
    QCoreApplication::processEvents();
    pause();
    QCoreApplication::processEvents();
}

void IpReceiveProcess::pause() const
{
    std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
}

void IpReceiveProcess::wait_for_stop() const
{
    while (!must_stop.load())
        pause();
}

void IpReceiveProcess::report_failure(const char *number, std::exception_ptr failure)
{
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        message = message_of(e);
    } catch (...) {
        message = QStringLiteral("unknown failure");
    }
    diag(QStringLiteral("[tessary][%1] Error: %2").arg(QLatin1String(number), message));
    emit thread_failed(failure);
}

IpClientReceiveProcess::IpClientReceiveProcess(SocketPtr sock,
                                               std::shared_ptr<HandOverFifo> sock_queue,
                                               bool interactive, std::optional<double> timeout)
    : IpReceiveProcess(std::move(sock), std::move(sock_queue), interactive, timeout)
{
}

IpClientReceiveProcess::~IpClientReceiveProcess() { stop_and_wait(); }

TcpServerReceiveProcess::TcpServerReceiveProcess(SocketPtr sock,
                                                 std::shared_ptr<HandOverFifo> sock_queue,
                                                 bool interactive, std::optional<double> timeout)
    : IpReceiveProcess(std::move(sock), std::move(sock_queue), interactive, timeout)
{
}

TcpServerReceiveProcess::~TcpServerReceiveProcess() { stop_and_wait(); }

void TcpServerReceiveProcess::run()
{
    run_body([this] {
        sock->listen(1);
        sock->set_timeout(timeout);
        if (!serve_clients())
            return; // a client was served until the stop
        wait_for_stop();
        emit thread_finished(QStringLiteral("[tessary][22] must_stop"));
    });
}

bool TcpServerReceiveProcess::serve_clients()
{
    try {
        for (;;) {
            SocketPtr client;
            try {
                client = sock->accept();
            } catch (const TimeoutError &) {
                if (must_stop.load()) {
                    emit thread_finished(QStringLiteral("[tessary][21] must_stop"));
                    return true;
                }
                continue;
            }
            if (sock_queue)
                sock_queue->put(client);
            if (receive(client)) {
                // The send side may still hold the connection; closing it here ends it for
                // both, and the descriptor goes with the last holder.
                client->close();
                emit thread_finished(QStringLiteral("[tessary][23] close"));
                return false;
            }
        }
    } catch (const std::exception &) {
        report_failure("02", std::current_exception());
        return true;
    }
}

UdpServerReceiveProcess::UdpServerReceiveProcess(SocketPtr sock,
                                                 std::shared_ptr<HandOverFifo> sock_queue,
                                                 bool interactive, std::optional<double> timeout)
    : IpReceiveProcess(std::move(sock), std::move(sock_queue), interactive, timeout)
{
}

UdpServerReceiveProcess::~UdpServerReceiveProcess() { stop_and_wait(); }

void UdpServerReceiveProcess::run()
{
    run_body([this] {
        // Waits in time-out slices, so a stop before the first datagram ends the worker
        // quietly instead of leaving it blocked on a socket its owner is about to close.
        sock->set_timeout(timeout);
        std::pair<QByteArray, PeerAddress> first;
        for (;;) {
            try {
                first = sock->recvfrom(SOCKET_MAX_READ_NUM);
            } catch (const TimeoutError &) {
                if (must_stop.load())
                    return;
                continue;
            } catch (...) {
                if (must_stop.load())
                    return; // the owner closed the socket after the stop
                throw;
            }
            if (must_stop.load())
                return;
            break;
        }
        if (sock_queue)
            sock_queue->put(sock, first.second);
        receive(sock, first.first);
    });
}

} // namespace tessary
