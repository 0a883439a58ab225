#include "tessary/ipreceiveprocess.h"

#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"
#include "tessary/utf8.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessary {

namespace {

// A burst is complete at this many read time-outs in a row after the last read that returned.
constexpr int BURST_SILENCE_TIME_OUTS = 4;

// While datagrams are being dropped, the count is written at most this often.
constexpr std::chrono::seconds DROP_REPORT_INTERVAL{1};

using Clock = std::chrono::steady_clock;

double effective_timeout(std::optional<double> timeout)
{
    return timeout && *timeout != 0 ? *timeout : SOCKET_READ_TIMEOUT;
}

QString message_of(const std::exception &failure) { return QString::fromUtf8(failure.what()); }

QString message_of(const std::exception_ptr &failure)
{
    return QString::fromStdString(failure_message(failure));
}

void register_failure_type()
{
    static const int id = qRegisterMetaType<std::exception_ptr>("std::exception_ptr");
    Q_UNUSED(id);
}

} // namespace

// The bytes of the burst being gathered, when its first byte came, and the read time-outs in
// a row since the last read that returned.
struct IpReceiveProcess::Pending {
    QByteArray bytes;
    Clock::time_point since = Clock::now();
    int time_outs = 0;

    void append(const QByteArray &more)
    {
        if (bytes.isEmpty())
            since = Clock::now();
        bytes.append(more);
        time_outs = 0;
    }
};

// Datagrams dropped because rd_queue was full, not yet written on a line.
struct IpReceiveProcess::Drops {
    qint64 datagrams = 0;
    qint64 bytes = 0;
    Clock::time_point last_report = Clock::now();

    void add(qint64 size)
    {
        if (datagrams == 0)
            last_report = Clock::now();
        ++datagrams;
        bytes += size;
    }
    // Writes the count when forced (the dropping is over) or once a report is due.
    void report(bool force)
    {
        if (datagrams == 0 || (!force && Clock::now() - last_report < DROP_REPORT_INTERVAL))
            return;
        diag(QStringLiteral("[tessary][11] Warning: dropped %1 datagrams (%2 bytes): the "
                            "received bytes were not taken in time")
                 .arg(datagrams)
                 .arg(bytes));
        datagrams = 0;
        bytes = 0;
        last_report = Clock::now();
    }
};

IpReceiveProcess::IpReceiveProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue,
                                   bool interactive, std::optional<double> timeout)
    : sock(std::move(sock)),
      sock_queue(std::move(sock_queue)),
      interactive(interactive),
      timeout(effective_timeout(timeout))
{
    register_failure_type();
    this->sock->set_timeout(this->timeout);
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
        [on_failed = std::move(on_failed),
         hand_over = failure_hand_over_](const std::exception_ptr &failure) {
            // The worker's emit has returned once this lock is free.
            {
                const std::lock_guard<std::mutex> emitted(*hand_over);
            }
            on_failed(failure);
        },
        Qt::QueuedConnection);
}

void IpReceiveProcess::run()
{
    run_body([this] { receive(sock); });
}

bool IpReceiveProcess::receive(const SocketPtr &sock, QByteArray data)
{
    Pending pending;
    pending.append(data);
    Drops drops;
    sock->set_timeout(timeout);
    for (;;) {
        try {
            if (wait_for_room(*sock))
                read_once(*sock, pending, drops);
        } catch (const std::exception &) {
            drops.report(true);
            // After the stop, a failed read is the owner closing the socket: no failure.
            if (must_stop.load())
                break;
            report_failure("00", std::current_exception());
            return false;
        }
        flush_if_due(pending);
        drops.report(false);
        if (must_stop.load())
            break;
    }
    drops.report(true);
    emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
    return true;
}

void IpReceiveProcess::read_once(Socket &sock, Pending &pending, Drops &drops)
{
    std::optional<QByteArray> received;
    try {
        received = sock.try_recv(SOCKET_MAX_READ_NUM);
    } catch (const ConnectionRefusedError &e) {
        // A datagram of ours met no listener yet (the device is still starting): the
        // socket stays usable, and the device's later answers are read.
        if (sock.type() != Socket::Type::Udp)
            throw;
        diag(QStringLiteral("[tessary][10] Warning: %1; still receiving").arg(message_of(e)));
        return;
    }
    if (!received) {
        ++pending.time_outs;
        return;
    }
    if (sock.type() == Socket::Type::Tcp && received->isEmpty()) {
        // Orderly close (or shut down by the owner): every further read would return at
        // once with nothing. Deliver what is pending and wait for the stop.
        flush(pending.bytes);
        wait_for_stop();
        return;
    }
    if (sock.type() == Socket::Type::Udp && !received->isEmpty() && rd_queue_full()) {
        drops.add(received->size());
        return;
    }
    drops.report(true);
    pending.append(*received);
}

void IpReceiveProcess::flush_if_due(Pending &pending)
{
    if (pending.bytes.isEmpty())
        return;
    if (pending.time_outs >= BURST_SILENCE_TIME_OUTS) {
        flush(pending.bytes);
        pending.time_outs = 0;
        return;
    }
    const bool full = pending.bytes.size() >= BURST_MAX_BYTES;
    const bool old = Clock::now() - pending.since >= std::chrono::duration<double>(burst_max_age());
    if (!full && !old)
        return;
    // Cut on a character boundary in every mode: whoever decodes the bytes (console output,
    // a reader that decodes each chunk strictly) would lose both halves of a character cut
    // in two. The rest starts the next burst.
    const int cut = complete_utf8_prefix(pending.bytes);
    if (cut == 0)
        return; // only the start of a character: it is complete within three bytes
    QByteArray rest = pending.bytes.mid(cut);
    pending.bytes.truncate(cut);
    flush(pending.bytes);
    pending.bytes = std::move(rest);
    pending.since = Clock::now();
}

bool IpReceiveProcess::rd_queue_full() const
{
    return !interactive && rd_queue.size() >= rd_queue_limit.load();
}

bool IpReceiveProcess::wait_for_room(const Socket &sock)
{
    if (sock.type() != Socket::Type::Tcp || !rd_queue_full())
        return true;
    const qint64 resume = rd_queue_limit.load() / 4 * 3;
    while (rd_queue.size() > resume) {
        if (must_stop.load())
            return false;
        pause();
    }
    return true;
}

double IpReceiveProcess::burst_max_age() const { return std::max(BURST_MAX_AGE, 10 * timeout); }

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
    diag(QStringLiteral("[tessary][%1] Error: %2").arg(QLatin1String(number), message_of(failure)));
    const std::lock_guard<std::mutex> lock(*failure_hand_over_);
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
        // The set-up normally listens already; doing it again changes nothing.
        sock->listen(1);
        sock->set_timeout(timeout);
        if (serve_clients() == ServeEnd::ClientServedUntilStop)
            return;
        wait_for_stop();
        emit thread_finished(QStringLiteral("[tessary][22] must_stop"));
    });
}

TcpServerReceiveProcess::ServeEnd TcpServerReceiveProcess::serve_clients()
{
    try {
        for (;;) {
            SocketPtr client = sock->try_accept();
            if (!client) {
                if (must_stop.load()) {
                    emit thread_finished(QStringLiteral("[tessary][21] must_stop"));
                    return ServeEnd::StoppedWhileListening;
                }
                continue;
            }
            // Bounded before the send side can take it.
            client->set_timeout(timeout);
            if (sock_queue)
                sock_queue->put(client);
            if (receive(client)) {
                // The send side may still hold the connection; closing it here ends it for
                // both, and the descriptor goes with the last holder.
                client->close();
                emit thread_finished(QStringLiteral("[tessary][23] close"));
                return ServeEnd::ClientServedUntilStop;
            }
            drop_dead_client(client);
        }
    } catch (const std::exception &) {
        if (must_stop.load()) {
            // The owner closed the listening socket after the stop: no failure.
            emit thread_finished(QStringLiteral("[tessary][21] must_stop"));
            return ServeEnd::StoppedWhileListening;
        }
        report_failure("02", std::current_exception());
        return ServeEnd::AcceptFailed;
    }
}

void TcpServerReceiveProcess::drop_dead_client(const SocketPtr &client)
{
    // Its read failed: the connection is dead. Out of the hand-over queue if the send side
    // has not taken it yet; closed, so a send side that holds it moves on to the next one.
    // The descriptor goes with the last holder.
    if (sock_queue)
        sock_queue->remove(client);
    client->close();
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
                auto received = sock->try_recvfrom(SOCKET_MAX_READ_NUM);
                if (!received) {
                    if (must_stop.load())
                        return;
                    continue;
                }
                first = std::move(*received);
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
