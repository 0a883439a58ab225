#include "tessary/ipreceiveprocess.h"

#include "tessary/atscopeend.h"
#include "tessary/diag.h"
#include "tessary/error.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tessary {

namespace {

// While datagrams are being dropped, the count is written at most this often.
constexpr std::chrono::seconds DROP_REPORT_INTERVAL{1};

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

QString message_of(const std::exception &failure) { return QString::fromUtf8(failure.what()); }

QString message_of(const std::exception_ptr &failure)
{
    return QString::fromStdString(failure_message(failure));
}

// The peer of a connected socket; empty for one that has none (a UDP server's socket).
PeerAddress peer_of(const Socket &sock)
{
    try {
        return sock.peer_name();
    } catch (const SocketError &) {
        return {};
    }
}

} // namespace

// Datagrams dropped because rd_queue was full, not yet written on a line.
struct IpReceiveProcess::Drops {
    qint64 datagrams = 0;
    qint64 bytes = 0;
    TimePoint last_report = Clock::now();
    // Datagrams lost (these and the platform's before them) that no piece has told of yet.
    qint64 untold = 0;

    // A datagram dropped here; lost_before: those the platform dropped just before it.
    void add(qint64 size, qint64 lost_before)
    {
        if (datagrams == 0)
            last_report = Clock::now();
        ++datagrams;
        bytes += size;
        untold += lost_before + 1;
    }
    qint64 take_untold() { return std::exchange(untold, 0); }
    std::optional<TimePoint> due() const
    {
        if (datagrams == 0)
            return std::nullopt;
        return last_report + DROP_REPORT_INTERVAL;
    }
    // Writes the count when forced (the dropping is over) or once a report is due.
    void report(bool force)
    {
        if (datagrams == 0 || (!force && Clock::now() < *due()))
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
    : ReceiveWorker(interactive, timeout),
      sock(std::move(sock)),
      sock_queue(std::move(sock_queue))
{
    this->sock->set_timeout(this->timeout);
    if (this->sock->type() == Socket::Type::Udp)
        this->sock->count_platform_drops();
    // Taken now: once the peer has reset the connection the platform no longer tells.
    own_peer_ = peer_of(*this->sock);
}

IpReceiveProcess::~IpReceiveProcess() { stop_and_wait(); }

void IpReceiveProcess::run()
{
    run_body([this] { receive(sock); });
}

bool IpReceiveProcess::receive(const SocketPtr &sock, QByteArray data)
{
    framer_.start_stream(std::move(data));
    const ServeEnd end = serve(sock, sock == this->sock ? own_peer_ : peer_of(*sock));
    if (end != ServeEnd::PeerClosed)
        return end == ServeEnd::Stopped;
    // Every further read would return at once with nothing: only the stop is left.
    wait_for_stop();
    emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
    return true;
}

void IpReceiveProcess::start_with_datagram(QByteArray bytes, const PeerAddress &from,
                                           quint32 platform_dropped)
{
    framer_.add_datagram(std::move(bytes), from, platform_lost(platform_dropped));
}

qint64 IpReceiveProcess::platform_lost(quint32 platform_dropped)
{
    // The platform's count runs on from the socket's start, and wraps.
    const quint32 lost = platform_dropped - platform_drops_seen_;
    platform_drops_seen_ = platform_dropped;
    return lost;
}

IpReceiveProcess::ServeEnd IpReceiveProcess::serve(const SocketPtr &sock, const PeerAddress &peer,
                                                   ClientId client)
{
    Drops drops;
    const bool stream = sock->type() == Socket::Type::Tcp;
    // However serving ends, what was held is delivered or dropped by then.
    const AtScopeEnd nothing_held([this] { framer_.drop(); });
    framer_.publish_held();
    const auto failed = [&] {
        drops.report(true);
        // After the stop, a failure is the owner closing the socket: no failure.
        if (must_stop.load())
            return false;
        report_failure("00", std::current_exception());
        report_event(ConnectionEvent::Kind::Failed, peer, message_of(std::current_exception()),
                     client);
        return true;
    };
    try {
        sock->set_timeout(timeout);
    } catch (const std::exception &) {
        if (failed())
            return ServeEnd::Failed;
    }
    for (;;) {
        if (must_stop.load())
            break;
        const bool held_back = stream && rd_queue_full();
        const bool readable =
            wait_for_input(*sock, held_back, earliest(drops.due(), framer_.next_due()));
        if (must_stop.load())
            break;
        if (readable) {
            ReadEnd end = ReadEnd::Drained;
            try {
                end = read_available(*sock, drops);
            } catch (const std::exception &) {
                if (failed())
                    return ServeEnd::Failed;
                break;
            }
            if (end == ReadEnd::Closed) {
                // Orderly close (or shut down by the owner): what is pending is delivered.
                framer_.flush_whole();
                if (must_stop.load())
                    break;
                report_event(ConnectionEvent::Kind::Closed, peer, QString(), client);
                return ServeEnd::PeerClosed;
            }
        }
        framer_.flush_if_due();
        drops.report(false);
    }
    drops.report(true);
    emit thread_finished(QStringLiteral("[tessary][20] must_stop"));
    return ServeEnd::Stopped;
}

bool IpReceiveProcess::wait_for_input(const Socket &sock, bool held_back,
                                      std::optional<TimePoint> deadline)
{
    std::optional<std::chrono::nanoseconds> limit;
    if (deadline)
        limit = std::max(Clock::duration::zero(), *deadline - Clock::now());
    if (held_back)
        return wait_for_room(limit);
    const WaitResult ready = sock.wait_readable(&wake(), limit, watched_beside());
    if (ready.woken)
        wake().clear();
    if (ready.also_readable)
        on_watched_readable();
    return ready.readable;
}

IpReceiveProcess::ReadEnd IpReceiveProcess::read_available(Socket &sock, Drops &drops)
{
    framer_.about_to_read();
    const AtScopeEnd published([this] { framer_.publish_held(); });
    const bool stream = sock.type() == Socket::Type::Tcp;
    for (int reads = 0; reads < READS_PER_WAKE; ++reads) {
        if (must_stop.load() || framer_.full())
            return ReadEnd::Paused;
        if (!stream) {
            if (!read_datagram(sock, drops))
                return ReadEnd::Drained;
            continue;
        }
        if (rd_queue_full())
            return ReadEnd::Paused;
        const std::optional<int> count = framer_.read_stream(
            [&sock](QByteArray &buffer) { return sock.receive_now(buffer, SOCKET_MAX_READ_NUM); });
        if (!count)
            return ReadEnd::Drained;
        if (*count == 0)
            return ReadEnd::Closed;
    }
    return ReadEnd::Paused;
}

bool IpReceiveProcess::read_datagram(Socket &sock, Drops &drops)
{
    QByteArray datagram;
    PeerAddress from;
    std::optional<int> count;
    quint32 platform_dropped = platform_drops_seen_;
    try {
        count = sock.receive_now(datagram, SOCKET_MAX_READ_NUM, &from, &platform_dropped);
    } catch (const ConnectionRefusedError &e) {
        // A datagram of ours met no listener yet (the device is still starting): the
        // socket stays usable, and the device's later answers are read.
        diag(QStringLiteral("[tessary][10] Warning: %1; still receiving").arg(message_of(e)));
        report_event(ConnectionEvent::Kind::Refused, own_peer_, message_of(e));
        return true;
    }
    if (!count)
        return false;
    const qint64 lost = platform_lost(platform_dropped);
    if (rd_queue_full()) {
        // An empty datagram is a message too: the silence counts from it.
        framer_.read_returned();
        drops.add(*count, lost);
        return true;
    }
    drops.report(true);
    framer_.add_datagram(std::move(datagram), from, lost + drops.take_untold());
    return true;
}

bool IpReceiveProcess::wait_readable_or_stop(const Socket &sock) const
{
    for (;;) {
        if (must_stop.load())
            return false;
        const WaitResult ready = sock.wait_readable(&wake(), std::nullopt);
        if (ready.woken)
            wake().clear();
        if (must_stop.load())
            return false;
        if (ready.readable)
            return true;
    }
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
                                                 bool interactive, std::optional<double> timeout,
                                                 bool one_client)
    : IpReceiveProcess(std::move(sock), std::move(sock_queue), interactive, timeout),
      one_client_(one_client)
{
}

TcpServerReceiveProcess::~TcpServerReceiveProcess() { stop_and_wait(); }

void TcpServerReceiveProcess::run()
{
    run_body([this] {
        // The set-up normally listens already; doing it again changes nothing.
        sock->listen(1);
        sock->set_timeout(timeout);
        const AcceptEnd end = serve_clients();
        if (waiting_.socket)
            waiting_.socket->close(); // never served: its connection ends with the server
        if (end == AcceptEnd::ClientServedUntilStop)
            return;
        wait_for_stop();
        emit thread_finished(QStringLiteral("[tessary][22] must_stop"));
    });
}

TcpServerReceiveProcess::AcceptEnd TcpServerReceiveProcess::serve_clients()
{
    try {
        for (;;) {
            const Client next = next_client();
            const SocketPtr &client = next.socket;
            if (!client) {
                emit thread_finished(QStringLiteral("[tessary][21] must_stop"));
                return AcceptEnd::StoppedWhileListening;
            }
            // The only one: nobody else is let wait for a turn that never comes.
            if (one_client_)
                sock->close();
            if (sock_queue)
                sock_queue->put(client, next.id);
            const PeerAddress peer = peer_of(*client);
            report_event(ConnectionEvent::Kind::Accepted, peer, QString(), next.id);
            framer_.start_stream({}, next.id);
            if (serve(client, peer, next.id) == ServeEnd::Stopped) {
                // The send side may still hold the connection; closing it here ends it for
                // both, and the descriptor goes with the last holder.
                client->close();
                emit thread_finished(QStringLiteral("[tessary][23] close"));
                return AcceptEnd::ClientServedUntilStop;
            }
            // Gone (a failed read, or closed by the client, or only a port check): the next
            // client is served, as a fresh server would.
            drop_dead_client(client);
            if (one_client_)
                return AcceptEnd::OneClientServed;
        }
    } catch (const std::exception &) {
        if (must_stop.load()) {
            // The owner closed the listening socket after the stop: no failure.
            emit thread_finished(QStringLiteral("[tessary][21] must_stop"));
            return AcceptEnd::StoppedWhileListening;
        }
        report_failure("02", std::current_exception());
        return AcceptEnd::AcceptFailed;
    }
}

TcpServerReceiveProcess::Client TcpServerReceiveProcess::next_client()
{
    if (waiting_.socket)
        return std::exchange(waiting_, Client{});
    for (;;) {
        if (!wait_readable_or_stop(*sock))
            return {};
        // The client that made the socket readable may be gone again: then the accept
        // gives up after one time-out.
        if (SocketPtr client = sock->try_accept())
            return accepted(std::move(client));
    }
}

TcpServerReceiveProcess::Client TcpServerReceiveProcess::accepted(SocketPtr socket)
{
    socket->set_timeout(timeout);
    return Client{std::move(socket), ++last_client_};
}

const Socket *TcpServerReceiveProcess::watched_beside() const
{
    return waiting_.socket || one_client_ ? nullptr : sock.get();
}

void TcpServerReceiveProcess::on_watched_readable()
{
    // Only one is held: later ones stay in the platform's queue, as they would without this.
    try {
        if (SocketPtr client = sock->try_accept()) {
            waiting_ = accepted(std::move(client));
            report_event(ConnectionEvent::Kind::Waiting, peer_of(*waiting_.socket), QString(),
                         waiting_.id);
        }
    } catch (const SocketError &) {
        // Met again, and reported, by the accept loop once the client served now has gone.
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
        // A stop before the first datagram ends the worker quietly instead of leaving it
        // blocked on a socket its owner is about to close.
        sock->set_timeout(timeout);
        QByteArray first;
        PeerAddress sender;
        quint32 platform_dropped = 0;
        for (;;) {
            try {
                if (!wait_readable_or_stop(*sock))
                    return;
                if (!sock->receive_now(first, SOCKET_MAX_READ_NUM, &sender, &platform_dropped))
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
            sock_queue->put(sock, sender);
        report_event(ConnectionEvent::Kind::FirstSender, sender);
        start_with_datagram(std::move(first), sender, platform_dropped);
        serve(sock, PeerAddress());
    });
}

} // namespace tessary
