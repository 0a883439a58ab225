#pragma once

#include "tessary/handoverfifo.h"
#include "tessary/receiveworker.h"
#include "tessary/socket.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

// Reads one connection's socket on its own thread and gathers what arrives into bursts
// (BurstFramer, in every mode). The worker sleeps in poll(2) on its socket and on a wake-up.
// Above rd_queue_limit a stream is no longer read until takes have made room, and datagrams
// that arrive meanwhile are dropped and counted on a "[tessary][11]" line. Datagrams lost, by
// that or by the platform for want of room in the socket (where it tells: SO_RXQ_OVFL), are
// told by the next datagram's piece. How the worker ended is told by thread_finished and
// thread_failed, what became of the connection by connection_event.
class IpReceiveProcess : public ReceiveWorker {
    Q_OBJECT

public:
    // timeout: the read time-out in seconds; absent or zero selects SOCKET_READ_TIMEOUT.
    // Sets it on sock at once, so sends on the socket are bounded before the thread runs.
    IpReceiveProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue,
                     bool interactive = true, std::optional<double> timeout = std::nullopt);
    ~IpReceiveProcess() override;

    // Serves sock until the stop flag is seen (true) or a read fails (false); data is the
    // bytes already pending.
    bool receive(const SocketPtr &sock, QByteArray data = {});

    const SocketPtr sock;
    const std::shared_ptr<HandOverFifo> sock_queue;

protected:
    void run() override;
    // Sleeps until sock is readable or the stop flag is set; false on the stop.
    bool wait_readable_or_stop(const Socket &sock) const;

    enum class ServeEnd {
        Stopped,    // the stop flag was seen: "[tessary][20] must_stop" sent
        Failed,     // a read failed: reported
        PeerClosed, // the peer closed in order: what was pending delivered, the event sent
    };
    // Serves sock as receive() does, starting from what the framer already holds (dropped
    // when serving ends); peer (a server's client number) is the one its events name.
    ServeEnd serve(const SocketPtr &sock, const PeerAddress &peer, ClientId client = ANY_CLIENT);
    // A socket watched beside the one served (a TCP server's listening socket), or null; and
    // what is done when it becomes readable.
    virtual const Socket *watched_beside() const { return nullptr; }
    virtual void on_watched_readable() { }
    // Starts a burst with a UDP server's first datagram; platform_dropped: the platform's drop
    // count told with it.
    void start_with_datagram(QByteArray bytes, const PeerAddress &from, quint32 platform_dropped);

private:
    struct Drops;
    // The peer of the worker's own socket, when it has one (clients).
    PeerAddress own_peer_;
    enum class ReadEnd { Drained, Closed, Paused };
    // Reads what the socket has, up to READS_PER_WAKE reads, into the framer's burst.
    ReadEnd read_available(Socket &sock, Drops &drops);
    bool read_datagram(Socket &sock, Drops &drops);
    // Datagrams the platform dropped since it last told, from its running count.
    qint64 platform_lost(quint32 platform_dropped);
    // Waits for the next event; woken by data (unless held back), a stop, room in the
    // queue, or the deadline.
    bool wait_for_input(const Socket &sock, bool held_back,
                        std::optional<std::chrono::steady_clock::time_point> deadline);

    // Only the worker's thread uses it.
    quint32 platform_drops_seen_ = 0;
};

// Serves a connected TCP or UDP client socket.
class IpClientReceiveProcess final : public IpReceiveProcess {
    Q_OBJECT

public:
    explicit IpClientReceiveProcess(SocketPtr sock,
                                    std::shared_ptr<HandOverFifo> sock_queue = nullptr,
                                    bool interactive = true,
                                    std::optional<double> timeout = std::nullopt);
    ~IpClientReceiveProcess() override;
};

// Listens on a bound TCP socket and serves one accepted client at a time, handing each over
// through sock_queue; once a client has gone (closed, reset or failed) it serves the next. A
// client that connects while another is served is accepted and told of (Waiting), and served
// next. With one_client it serves its first client only: the listening socket is shut down as
// it comes, so later clients are refused at once (and those already queued reset), never left
// waiting; once that client has gone the worker waits for the stop.
class TcpServerReceiveProcess final : public IpReceiveProcess {
    Q_OBJECT

public:
    explicit TcpServerReceiveProcess(SocketPtr sock,
                                     std::shared_ptr<HandOverFifo> sock_queue = nullptr,
                                     bool interactive = true,
                                     std::optional<double> timeout = std::nullopt,
                                     bool one_client = false);
    ~TcpServerReceiveProcess() override;

protected:
    void run() override;

protected:
    const Socket *watched_beside() const override;
    void on_watched_readable() override;

private:
    // How the accept loop ended.
    enum class AcceptEnd {
        ClientServedUntilStop, // "[tessary][23] close" sent: run() ends
        StoppedWhileListening, // "[tessary][21] must_stop" sent: run() waits for the stop
        AcceptFailed,          // "[tessary][02] Error: {}" reported: run() waits for the stop
        OneClientServed,       // its only client has gone: run() waits for the stop
    };
    AcceptEnd serve_clients();
    struct Client {
        SocketPtr socket;
        ClientId id = ANY_CLIENT;
    };
    // The next client: the one that waits, or one accepted now; no socket at the stop.
    Client next_client();
    // A client just accepted: bounded before the send side can take it, and numbered.
    Client accepted(SocketPtr socket);
    // A client whose read failed or who closed: out of the hand-over queue, and closed.
    void drop_dead_client(const SocketPtr &client);

    // A client accepted while another was served, until it is served (only this thread).
    Client waiting_;
    ClientId last_client_ = ANY_CLIENT;
    const bool one_client_;
};

// Serves a bound UDP socket; after the first datagram hands over the socket together with the
// first sender's address through sock_queue.
class UdpServerReceiveProcess final : public IpReceiveProcess {
    Q_OBJECT

public:
    explicit UdpServerReceiveProcess(SocketPtr sock,
                                     std::shared_ptr<HandOverFifo> sock_queue = nullptr,
                                     bool interactive = true,
                                     std::optional<double> timeout = std::nullopt);
    ~UdpServerReceiveProcess() override;

protected:
    void run() override;
};

} // namespace tessary
