#pragma once

#include "tessary/connection.h"
#include "tessary/endpoint.h"
#include "tessary/eventrelay.h"
#include "tessary/handoverfifo.h"
#include "tessary/ipsendprocess.h"
#include "tessary/mode.h"
#include "tessary/socket.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessary {

class IpReceiveProcess;
struct ConnectionEvent;

// One connection in one of the four modes ("tcpc", "tcps", "udpc", "udps"): its socket, a
// send worker and a receive worker.
//
// Without console mode the constructor returns with the receive worker's thread running;
// the owner then calls write() and end_connection() on its own thread, and read() from any
// thread. In console mode (interactive) the whole connection lives inside the constructor:
// lines from standard input go out, what arrives goes to standard output, and it returns
// once the exit word has been typed or the input has ended.
//
// The receive worker's signals are delivered on the thread that built the connection,
// through its event queue (or the event processing inside end_connection()).
class CreateConnections final : public Connection {
public:
    // Throws SetupError for an unknown mode or an unusable endpoint, and the socket layer's
    // failures (TimeoutError, ConnectionRefusedError, NameResolutionError, SocketError)
    // unchanged. A failure leaves no connection behind: what was built is closed.
    //
    // bind_client: a client (not broadcasting) binds its socket to the local endpoint, when
    // that is usable, before it connects, so that a device which answers a fixed port sees
    // it; otherwise a client ignores the local endpoint.
    explicit CreateConnections(const QString &mode,
                               const std::optional<QString> &remote = std::nullopt,
                               const std::optional<QString> &local = std::nullopt,
                               bool interactive = true, bool udp_broadcast = false,
                               bool is_bytes = false, std::optional<double> timeout = std::nullopt,
                               bool bind_client = false);
    // The same for a mode and endpoints already read (parse_mode, parse_endpoint).
    // one_client: a TCP server serves its first client only: once that one has come it stops
    // listening, so later ones are refused (those already queued are reset).
    CreateConnections(Mode mode, const Endpoint &remote, const Endpoint &local,
                      bool interactive = true, bool udp_broadcast = false, bool is_bytes = false,
                      std::optional<double> timeout = std::nullopt, bool bind_client = false,
                      bool one_client = false);
    // Ends whatever is still open, quietly: a stored receive failure is reported to the
    // unhandled-failure report rather than thrown.
    ~CreateConnections() override;

    CreateConnections(const CreateConnections &) = delete;
    CreateConnections &operator=(const CreateConnections &) = delete;

    // Hands the data to the send worker; does nothing without one. Text goes out as UTF-8;
    // bytes only on a connection built with is_bytes (the other form throws
    // std::invalid_argument). Socket failures other than a reset by the peer are thrown.
    // Without a send worker the result is NoSocket.
    SendOutcome write(const QString &text);
    SendOutcome write(const QByteArray &bytes);
    // The bytes as they are, whether or not the connection was built with is_bytes.
    SendOutcome write_raw(const QByteArray &bytes, ClientId for_client) override;
    using Connection::write_raw;
    // The end of what is sent (IpSendProcess::end_of_data); for the thread that writes.
    void end_of_data(ClientId for_client) override;
    // True when a write could only wait out its attempts and send nothing: the connection
    // has ended, or a client's peer has reset it.
    bool send_side_gone() const override { return !sender_ || sender_->gone_for_good(); }
    // Whether the send worker holds a socket now; for the thread that writes.
    bool has_send_socket() const override;
    std::optional<qint64> held_since_ms() const override;
    // Thread-safe: a write waiting for a server's hand-over ends within 0.1 s with
    // SendOutcome::Cancelled, sending nothing; later writes return Cancelled at once. For an
    // owner that is about to end the connection while a write of another thread waits.
    void cancel_writes() override;
    // Wall clock (ms since the epoch) at which the last write handed its bytes to the socket;
    // 0 before any or once the connection has ended. For the thread that writes.
    qint64 last_send_time_ms() const override;
    // How many bytes of the last write the platform took. For the thread that writes.
    qint64 last_sent_count() const override;
    ClientId last_sent_client() const override;

    // At most SOCKET_MAX_READ_NUM received bytes, empty when nothing waits; without a
    // receive worker the 21 bytes "Error: No Connection\r". Safe on any thread, also while
    // end_connection() runs.
    QByteArray read() override;
    // The receive worker's queue, shared: it stays valid after the connection has ended.
    // Null before the worker exists and once it has been let go.
    std::shared_ptr<ByteFifo> received_queue() override;

    // Called with each of the receive worker's connection events, on the thread its signals
    // are delivered on (see deliver_signals_on), never after the connection is destroyed.
    // Events that come while no handler is set (a client accepted while the owner is still
    // taking the connection over) are kept, the newest MAX_EARLY_EVENTS, and reach the next
    // handler in order through that thread's event queue, before any later one.
    void set_event_handler(std::function<void(const ConnectionEvent &)> handler) override;
    static constexpr std::size_t MAX_EARLY_EVENTS = EventRelay::MAX_EARLY_EVENTS;

    // Releases the send worker, stops and releases the receive worker, closes the sockets;
    // then throws (end_connection), or returns, once, the first failure the receive worker
    // reported. Received bytes nobody took are released on a pool thread, never on the
    // caller's.
    std::exception_ptr end_connection_quietly() override;

    // Receivers of the receive worker's two signals (called on the creating thread).
    void on_finished(const QString &message);
    void on_failed(std::exception_ptr error);

    // For a connection built on a helper thread: from now on the receive worker's signals are
    // delivered on thread, through its event queue. Call it on the thread that built the
    // connection, before that thread ends; signals already queued move along.
    void deliver_signals_on(QThread *thread) override;

    bool interactive() const { return interactive_; }
    bool udp_broadcast() const { return udp_broadcast_; }
    bool is_bytes() const { return is_bytes_; }
    std::optional<double> timeout() const override { return timeout_; }
    qint64 opened_ms() const override { return opened_ms_; }
    IpSendProcess *sender() const { return sender_.get(); }
    std::shared_ptr<IpReceiveProcess> receiver() const;
    // The main socket; null once the connection has ended.
    const SocketPtr &sock() const { return sock_; }
    bool has_error() const { return error_ != nullptr; }

private:
    void create_tcp_client(const std::string &remote_ip, int remote_port);
    void create_udp_client(const std::string &remote_ip, int remote_port,
                           const std::optional<std::string> &local_ip = std::nullopt);
    void create_tcp_server(const std::string &local_ip, int local_port);
    void create_udp_server(const std::string &local_ip, int local_port,
                           const std::optional<std::string> &remote_ip,
                           std::optional<int> remote_port);
    void _create_client(const SocketPtr &sock, const std::string &remote_ip, int remote_port,
                        const std::optional<std::string> &local_ip = std::nullopt);
    void server_bind(const SocketPtr &sock, const std::string &local_ip, int local_port);
    void client_connect(const SocketPtr &sock, const std::string &remote_ip, int remote_port,
                        const std::optional<std::string> &local_ip = std::nullopt);
    void set_broadcast_options(const SocketPtr &sock);
    void start_connection();
    // Everything end_connection() does but the throw; returns the stored failure.
    std::exception_ptr close_all();

    const bool interactive_;
    const std::optional<double> timeout_;
    qint64 opened_ms_ = 0; // set before the reader starts, read only after
    bool udp_broadcast_;
    const bool is_bytes_;
    const bool one_client_;
    // Where a client binds before it connects (bind_client), if anywhere.
    std::optional<PeerAddress> client_bind_;

    mutable std::mutex sender_mutex_; // guards sender_ against cancel_writes() from other threads
    std::unique_ptr<IpSendProcess> sender_;
    mutable std::mutex receiver_mutex_; // guards receiver_ only: read() runs on other threads
    std::shared_ptr<IpReceiveProcess> receiver_;
    SocketPtr sock_;
    std::shared_ptr<HandOverFifo> sock_queue_;
    std::exception_ptr error_;
    // Lives on the creating thread; the receive worker's signals are queued to its context.
    // Last, so that it goes first: no queued signal reaches this object once it is going.
    EventRelay relay_;
};

} // namespace tessary
