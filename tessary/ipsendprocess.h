#pragma once

#include "tessary/clientid.h"
#include "tessary/handoverfifo.h"
#include "tessary/socket.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

// What became of one write(). Where not every byte went out, last_sent_count() says how many
// the platform took.
enum class SendOutcome {
    Sent,       // the platform took every byte
    NoSocket,   // no socket after the wait for a hand-over: nothing was sent
    Lost,       // the connection was gone (reset, aborted) and no other was queued: bytes lost
    Cancelled,  // writes were cancelled (cancel_writes) before a socket came or while the
                // write waited for room
    Stalled,    // the peer took no byte for SEND_STALL_LIMIT: the rest was not sent
    ClientGone, // the server's client the write was for has gone: nothing was sent, to it or
                // to anyone else
};

// The send side of a connection. Without console mode its thread never runs and every send
// happens inside write(), on the caller's thread. In console mode run() reads lines from
// standard input and sends each one.
//
// A server's send worker starts without a socket and takes it, with the peer's address for
// a UDP server, from the hand-over FIFO that the receive worker fills. A connection is gone
// when the peer reset it, the platform aborted it (ETIMEDOUT) or the receive worker closed
// it after its read failed; a write that meets one reports Lost, and the next write takes the
// next queued connection. A write for one of a TCP server's clients goes to that client or
// nowhere (ClientGone): it never waits for, or moves on to, another.
class IpSendProcess final : public QThread {
    Q_OBJECT

public:
    // Attempts to take a socket from the hand-over FIFO before a write gives up.
    static constexpr int MAX_SOCKET_ATTEMPTS = 40;
    static constexpr std::chrono::milliseconds SOCKET_ATTEMPT_INTERVAL{100};
    // A stream write waits for room in the socket as long as the peer keeps reading; it gives
    // up once the peer has taken no byte for this long (a device that stopped reading).
    static constexpr std::chrono::seconds SEND_STALL_LIMIT{5};

    explicit IpSendProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue = nullptr,
                           std::optional<PeerAddress> address = std::nullopt, bool is_bytes = true);
    // Waits for the console loop's thread if it is still running; releases its own hold on
    // the socket (a socket held by nobody else is closed with it).
    ~IpSendProcess() override;

    IpSendProcess(const IpSendProcess &) = delete;
    IpSendProcess &operator=(const IpSendProcess &) = delete;

    // Text, sent as UTF-8. Throws std::invalid_argument when this worker sends raw bytes.
    SendOutcome write(const QString &text);
    // Raw bytes, sent as they are. Throws std::invalid_argument when this worker sends text.
    SendOutcome write(const QByteArray &bytes);
    // Raw bytes, sent as they are whatever this worker sends otherwise: for a text
    // connection that has to carry bytes that are not UTF-8 now and then. for_client: the
    // TCP server's client they are for, or ANY_CLIENT for whichever it has or gets next.
    SendOutcome write_raw(const QByteArray &bytes, ClientId for_client = ANY_CLIENT);
    // The end of what is sent: a TCP peer reads to the end of the data, as at the end of a
    // file, and may still answer; a write after it fails. Nothing without a stream socket.
    void end_of_data(ClientId for_client = ANY_CLIENT);

    bool is_bytes() const { return is_bytes_; }
    // Whether a socket is held right now (after a hand-over, before a reset by the peer).
    bool has_socket() const { return sock_ != nullptr; }
    // The server's number for the client of the socket held, or of the last write's.
    ClientId client() const { return client_.load(); }
    // True when no socket is held and none can ever come (no hand-over FIFO): every write
    // would only wait out its attempts and send nothing.
    bool gone_for_good() const { return !sock_ && !sock_queue_; }

    // Thread-safe: a write waiting for a hand-over gives up within one attempt interval, and
    // one waiting for room in the socket at once; it returns Cancelled. Every later write
    // returns Cancelled at once.
    void cancel_writes();
    // Wall clock (ms since the epoch) at which the last write handed its bytes to the
    // socket, taken just before the send call; 0 before any.
    qint64 last_send_time_ms() const { return last_send_ms_.load(); }
    // How many bytes of the last write the platform took (all of them when it was Sent).
    qint64 last_sent_count() const { return last_sent_count_.load(); }
    // Only for tests: the stall limit of stream writes.
    void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }
    const SocketPtr &sock() const { return sock_; }
    const std::optional<PeerAddress> &address() const { return address_; }

    // Only for tests: the pause between two attempts to take a hand-over.
    void set_attempt_interval(std::chrono::milliseconds interval) { attempt_interval_ = interval; }

protected:
    // The console loop: each line from standard input, line feed included, goes out followed
    // by a carriage return; a line starting with the exit word, or the end of the input, ends it.
    void run() override;

private:
    // Waits for a hand-over when no socket is held, then sends; see write(). A connection
    // found gone is dropped and the next one queued, if any, is tried at once.
    SendOutcome send(const QByteArray &bytes, ClientId for_client);
    bool wait_for_socket();
    // Takes the next queued socket that is still open, without waiting.
    bool take_queued();
    // Holds the socket of that client, taking it from the queue when it is there; false when
    // the client has gone (or was never queued).
    bool hold_client(ClientId client);
    void hold(HandOver handed);
    void let_go();
    // One datagram on a connected UDP socket.
    void send_datagram(const QByteArray &bytes);
    // Sends on the held socket; false when its connection turned out to be gone.
    bool send_on_held(const QByteArray &bytes, SendOutcome &outcome);
    // A stream's bytes, waiting for room; the outcome unless the connection is gone.
    SendOutcome send_stream(const QByteArray &bytes);
    // Lets go of a held socket that the receive worker closed (its peer left): the next
    // write waits for the next client.
    void drop_closed_socket();

    SocketPtr sock_;
    // Written only by the thread that writes; read by others for what they show.
    std::atomic<ClientId> client_{ANY_CLIENT};
    const std::shared_ptr<HandOverFifo> sock_queue_;
    std::optional<PeerAddress> address_;
    const bool is_bytes_;
    std::chrono::milliseconds attempt_interval_{SOCKET_ATTEMPT_INTERVAL};
    std::chrono::milliseconds stall_limit_{SEND_STALL_LIMIT};
    std::atomic<bool> cancelled_{false};
    // Signalled with cancelled_, for a write that waits for room.
    WakeEvent cancel_wake_;
    std::atomic<qint64> last_send_ms_{0};
    std::atomic<qint64> last_sent_count_{0};
};

} // namespace tessary
