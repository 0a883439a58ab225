/*
 * Sets up a TCP or UDP client or server and joins its two halves: an IpSendProcess that writes and
 * an IpReceiveProcess that fills the received queue. The constructor picks the mode, makes and
 * binds or connects the socket, creates both halves and ends in start_connection(). A server
 * without a fixed peer shares sock_queue_ between them, because its sender starts without a
 * socket. Worker callbacks go through relay_, and the first receive failure waits in error_ until
 * close_all() hands it out. sender_mutex_ and receiver_mutex_ guard the pointers that close_all()
 * takes away while other threads may be asking for them.
 */
#include "tessary/createconnections.h"

#include "tessary/constants.h"
#include "tessary/diag.h"
#include "tessary/endpoint.h"
#include "tessary/error.h"
#include "tessary/ipaddress.h"
#include "tessary/ipreceiveprocess.h"

#include <QDateTime>

#include <algorithm>
#include <climits>
#include <utility>

namespace tessary {

namespace {

// Ports outside the range of int stay out of range, for the socket layer to refuse.
int to_port(long long port)
{
    // A plain cast could wrap into a valid port: 4294967376 would become 80. Clamped, it becomes
    // INT_MAX, while 70000 passes unchanged.
    return static_cast<int>(std::clamp<long long>(port, INT_MIN, INT_MAX));
}

// Throws while the constructor's arguments are still being worked out, so an unknown mode fails
// before any socket exists.
Mode known_mode(const QString &mode)
{
    if (const std::optional<Mode> known = parse_mode(mode))
        return *known;
    throw SetupError("mode " + mode.toStdString() + " not supported");
}

} // namespace

CreateConnections::CreateConnections(const QString &mode, const std::optional<QString> &remote,
                                     const std::optional<QString> &local, bool interactive,
                                     bool udp_broadcast, bool is_bytes,
                                     std::optional<double> timeout, bool bind_client)
    : CreateConnections(known_mode(mode), parse_endpoint(remote), parse_endpoint(local),
                        interactive, udp_broadcast, is_bytes, timeout, bind_client)
{
}

// With interactive set, a successful connection is served to its end inside this constructor:
// start_connection() waits for the sender and closes everything before returning.
CreateConnections::CreateConnections(Mode mode, const Endpoint &far, const Endpoint &near,
                                     bool interactive, bool udp_broadcast, bool is_bytes,
                                     std::optional<double> timeout, bool bind_client,
                                     bool one_client)
    : interactive_(interactive),
      timeout_(timeout),
      udp_broadcast_(udp_broadcast),
      is_bytes_(is_bytes),
      one_client_(one_client)
{
    // Set before the socket is made, because client_connect() reads it on the way.
    if (bind_client && usable(near))
        client_bind_ = PeerAddress{*near.host, to_port(*near.port)};
    // The destructor does not run for an object whose constructor throws, so the clean-up has to
    // happen here.
    try {
        if (mode == Mode::TcpClient && usable(far)) {
            // The shared helpers below test this flag, so it must be cleared before a TCP socket
            // reaches them.
            udp_broadcast_ = false;
            create_tcp_client(*far.host, to_port(*far.port));
        } else if (mode == Mode::UdpClient && usable(far)) {
            // A broadcasting client still needs a usable far end: its host is replaced here, but
            // its port is the one sent to.
            create_udp_client(udp_broadcast_ ? std::string("<broadcast>") : *far.host,
                              to_port(*far.port), near.host);
        } else if (mode == Mode::TcpServer && usable(near)) {
            udp_broadcast_ = false;
            create_tcp_server(*near.host, to_port(*near.port));
        } else if (mode == Mode::UdpServer && usable(near)) {
            // The peer's host and port are passed on together or not at all.
            const bool fixed_peer = usable(far);
            create_udp_server(udp_broadcast_ ? std::string() : *near.host, to_port(*near.port),
                              fixed_peer ? far.host : std::nullopt,
                              fixed_peer ? std::optional<int>(to_port(*far.port)) : std::nullopt);
        } else {
            throw SetupError("Error: no valid ip address or port number");
        }
    } catch (...) {
        // The half-built connection goes with its sockets; the construction failure wins
        // over a receive failure stored meanwhile.
        close_all();
        throw;
    }
}

CreateConnections::~CreateConnections()
{
    // An exception leaving a destructor would end the program. A stored receive failure has no
    // caller left to take it either, so both are reported instead.
    try {
        if (std::exception_ptr failure = close_all())
            report_unhandled_failure(failure);
    } catch (...) {
        report_unhandled_failure(std::current_exception());
    }
}

void CreateConnections::create_tcp_client(const std::string &remote_ip, int remote_port)
{
    // Kept in the member before connecting, so that close_all() can close it when the connect
    // throws.
    sock_ = Socket::create(Socket::Type::Tcp);
    _create_client(sock_, remote_ip, remote_port);
}

void CreateConnections::create_udp_client(const std::string &remote_ip, int remote_port,
                                          const std::optional<std::string> &local_ip)
{
    sock_ = Socket::create(Socket::Type::Udp);
    _create_client(sock_, remote_ip, remote_port, local_ip);
}

void CreateConnections::create_tcp_server(const std::string &local_ip, int local_port)
{
    sock_ = Socket::create(Socket::Type::Tcp);
    server_bind(sock_, local_ip, local_port);
    // Taken here, not when the worker starts: a port in use is a failure of the set-up, and
    // a server that already listens there keeps it.
    sock_->listen(1);
    sock_queue_ = std::make_shared<HandOverFifo>();
    {
        std::lock_guard<std::mutex> lock(receiver_mutex_);
        receiver_ = std::make_shared<TcpServerReceiveProcess>(sock_, sock_queue_, interactive_,
                                                              timeout_, one_client_);
    }
    // The sender gets no socket of its own, only the queue it shares with the receiver, through
    // which accepted clients reach it.
    sender_ = std::make_unique<IpSendProcess>(nullptr, sock_queue_, std::nullopt, is_bytes_);
    start_connection();
}

void CreateConnections::create_udp_server(const std::string &local_ip, int local_port,
                                          const std::optional<std::string> &remote_ip,
                                          std::optional<int> remote_port)
{
    sock_ = Socket::create(Socket::Type::Udp);
    server_bind(sock_, local_ip, local_port);
    if (remote_ip && remote_port) {
        // A fixed peer is answered from a second socket, so from a port the platform picks.
        {
            std::lock_guard<std::mutex> lock(receiver_mutex_);
            receiver_ =
                std::make_shared<UdpServerReceiveProcess>(sock_, nullptr, interactive_, timeout_);
        }
        sender_ = std::make_unique<IpSendProcess>(Socket::create(Socket::Type::Udp), nullptr,
                                                  PeerAddress{*remote_ip, *remote_port}, is_bytes_);
    } else {
        sock_queue_ = std::make_shared<HandOverFifo>();
        {
            std::lock_guard<std::mutex> lock(receiver_mutex_);
            receiver_ = std::make_shared<UdpServerReceiveProcess>(sock_, sock_queue_, interactive_,
                                                                  timeout_);
        }
        sender_ = std::make_unique<IpSendProcess>(nullptr, sock_queue_, std::nullopt, is_bytes_);
    }
    start_connection();
}

// After an interactive time-out this returns normally but leaves neither sender nor receiver:
// writes then give NoSocket and read() gives the NO_CONNECTION text.
void CreateConnections::_create_client(const SocketPtr &sock, const std::string &remote_ip,
                                       int remote_port, const std::optional<std::string> &local_ip)
{
    try {
        client_connect(sock, remote_ip, remote_port, local_ip);
    } catch (const TimeoutError &e) {
        if (!interactive_)
            throw;
        diag(QStringLiteral("\nError: ") + QString::fromUtf8(e.what()));
        return;
    }
    // A broadcast socket is never connected, so the sender needs the address for its datagrams. A
    // connected socket already knows its peer.
    std::optional<PeerAddress> address;
    if (udp_broadcast_)
        address = PeerAddress{remote_ip, remote_port};
    sender_ = std::make_unique<IpSendProcess>(sock, nullptr, address, is_bytes_);
    {
        std::lock_guard<std::mutex> lock(receiver_mutex_);
        receiver_ = std::make_shared<IpClientReceiveProcess>(sock, nullptr, interactive_, timeout_);
    }
    start_connection();
}

void CreateConnections::set_broadcast_options(const SocketPtr &sock)
{
    sock->set_reuse_port();
    sock->set_broadcast();
}

// Socket options come before bind(), since address and port reuse are considered when the port is
// claimed.
void CreateConnections::server_bind(const SocketPtr &sock, const std::string &local_ip,
                                    int local_port)
{
    if (udp_broadcast_)
        set_broadcast_options(sock);
    // Without this, a server that was just disconnected could not listen on its port again
    // until the connections it closed have left TIME_WAIT, about a minute later.
    if (sock->type() == Socket::Type::Tcp)
        sock->set_reuse_address();
    sock->bind(local_ip, local_port);
}

void CreateConnections::client_connect(const SocketPtr &sock, const std::string &remote_ip,
                                       int remote_port, const std::optional<std::string> &local_ip)
{
    // client_bind_ matters only on this path and local_ip only on the broadcast path below.
    if (!udp_broadcast_) {
        if (client_bind_)
            sock->bind(client_bind_->host, client_bind_->port);
        sock->connect(remote_ip, remote_port);
        return;
    }
    set_broadcast_options(sock);
    if (local_ip && !local_ip->empty()) {
        // Port 0 lets the platform pick a free one.
        sock->bind(*local_ip, 0);
        return;
    }
    const std::optional<std::string> lan = get_local_addr(std::nullopt, false);
    if (!lan)
        throw SetupError("Error: no IPv4 LAN address to broadcast from; give a local address");
    sock->bind(*lan, 0);
}

void CreateConnections::start_connection()
{
    const std::shared_ptr<IpReceiveProcess> worker = receiver();
    // All three callbacks are connected before the worker starts, so that nothing it reports early
    // is missed.
    worker->connect_on_finished(relay_.context(),
                                [this](const QString &message) { on_finished(message); });
    worker->connect_on_failed(relay_.context(),
                              [this](std::exception_ptr error) { on_failed(std::move(error)); });
    worker->connect_on_event(relay_.context(),
                             [this](const ConnectionEvent &event) { relay_.deliver(event); });
    // Taken before the worker starts, so the opening time does not fall after the first read.
    opened_ms_ = QDateTime::currentMSecsSinceEpoch();
    if (!interactive_) {
        worker->start();
        return;
    }
    // Only an interactive connection runs the sender as a worker; otherwise callers send through
    // the write methods. end_connection() rethrows a stored receive failure, which then leaves
    // through the constructor.
    sender_->start();
    worker->start();
    sender_->wait();
    end_connection();
}

// The write methods do not take sender_mutex_: a write may wait for long, and cancel_writes()
// needs that mutex to interrupt it. They must therefore not overlap with close_all(), which moves
// sender_ away.
SendOutcome CreateConnections::write(const QString &text)
{
    return sender_ ? sender_->write(text) : SendOutcome::NoSocket;
}

SendOutcome CreateConnections::write(const QByteArray &bytes)
{
    return sender_ ? sender_->write(bytes) : SendOutcome::NoSocket;
}

SendOutcome CreateConnections::write_raw(const QByteArray &bytes, ClientId for_client)
{
    return sender_ ? sender_->write_raw(bytes, for_client) : SendOutcome::NoSocket;
}

void CreateConnections::end_of_data(ClientId for_client)
{
    if (sender_)
        sender_->end_of_data(for_client);
}

// The lock keeps the sender from being destroyed during the call, as close_all() must take the
// same mutex before it can remove it.
void CreateConnections::cancel_writes()
{
    std::lock_guard<std::mutex> lock(sender_mutex_);
    if (sender_)
        sender_->cancel_writes();
}

bool CreateConnections::has_send_socket() const
{
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return sender_ && sender_->has_socket();
}

qint64 CreateConnections::last_send_time_ms() const
{
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return sender_ ? sender_->last_send_time_ms() : 0;
}

qint64 CreateConnections::last_sent_count() const
{
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return sender_ ? sender_->last_sent_count() : 0;
}

ClientId CreateConnections::last_sent_client() const
{
    std::lock_guard<std::mutex> lock(sender_mutex_);
    return sender_ ? sender_->client() : ANY_CLIENT;
}

// Null once the connection has ended. The shared pointer keeps the queue itself alive for a caller
// that still holds it.
std::shared_ptr<ByteFifo> CreateConnections::received_queue()
{
    const std::shared_ptr<IpReceiveProcess> worker = receiver();
    return worker ? worker->rd_queue : nullptr;
}

void CreateConnections::set_event_handler(std::function<void(const ConnectionEvent &)> handler)
{
    relay_.set_handler(std::move(handler));
}

std::optional<qint64> CreateConnections::held_since_ms() const
{
    const std::shared_ptr<IpReceiveProcess> worker = receiver();
    return worker ? worker->held_since_ms() : std::nullopt;
}

// Hands out a copy taken under the lock, so callers can use the worker without holding the mutex
// and without losing it to close_all().
std::shared_ptr<IpReceiveProcess> CreateConnections::receiver() const
{
    std::lock_guard<std::mutex> lock(receiver_mutex_);
    return receiver_;
}

QByteArray CreateConnections::read()
{
    // The copy keeps the worker alive until this read returns, whatever end_connection does.
    if (const std::shared_ptr<IpReceiveProcess> worker = receiver())
        return worker->read();
    // The size is given without the terminating null, which would otherwise be returned as a 22nd
    // byte.
    return QByteArray(NO_CONNECTION, sizeof NO_CONNECTION - 1);
}

std::exception_ptr CreateConnections::end_connection_quietly() { return close_all(); }

// May be called again, as when the destructor follows end_connection(): each step then finds its
// member already empty, and the result is null unless a new failure was stored in between.
std::exception_ptr CreateConnections::close_all()
{
    std::unique_ptr<IpSendProcess> sender;
    {
        std::lock_guard<std::mutex> lock(sender_mutex_);
        sender = std::move(sender_);
    }
    // Destroyed outside the lock, so that other threads asking about the sender are not held up
    // meanwhile.
    sender.reset();

    // Stopped while still visible to read(), then released. Our last hold on it goes only
    // after the socket is closed, which wakes a worker still blocked on it.
    std::shared_ptr<IpReceiveProcess> worker = receiver();
    if (worker) {
        // Called without receiver_mutex_, so a read() on another thread can still fetch the worker
        // while it is being stopped.
        worker->close();
        std::lock_guard<std::mutex> lock(receiver_mutex_);
        receiver_.reset();
    }
    if (sock_)
        sock_->close();
    // Clients accepted but never taken by the send side go with the connection.
    if (sock_queue_)
        sock_queue_->close_all();
    if (worker) {
        // Up to the queue's bound (16 MiB) of bytes nobody took: freeing that many pieces
        // would hold the caller (the GUI thread) for a noticeable time.
        release_elsewhere(worker->rd_queue->take_all());
    }
    worker.reset();
    // Letting go of the socket releases its descriptor and so its port, unless a worker
    // thread still finishing holds it for a moment longer.
    sock_.reset();

    // Clears the failure as it returns it, so that it is reported only once.
    return std::exchange(error_, nullptr);
}

void CreateConnections::on_finished(const QString &message)
{
    diag(QStringLiteral("on_finished:") + message);
}

void CreateConnections::on_failed(std::exception_ptr error)
{
    diag(QStringLiteral("on_failed:") + QString::fromStdString(failure_message(error)));
    // Only the first failure is kept, and later ones are just logged. The log line has to come
    // first, because the move empties error.
    if (!error_)
        error_ = std::move(error);
}

// Moving relay_ is enough, because the worker's callbacks were all connected with its context.
void CreateConnections::deliver_signals_on(QThread *thread) { relay_.move_to(thread); }

} // namespace tessary
