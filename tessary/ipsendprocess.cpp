#include "tessary/ipsendprocess.h"

#include "tessary/threadsync.h"

#include "tessary/bytefifo.h"
#include "tessary/constants.h"
#include "tessary/diag.h"
#include "tessary/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tessary {

namespace {

// One line from standard input, line feed included (absent on a last line without one);
// nothing at the end of the input.
std::optional<QByteArray> read_input_line()
{
    char *line = nullptr;
    size_t capacity = 0;
    for (;;) {
        const ssize_t length = ::getline(&line, &capacity, stdin);
        if (length >= 0) {
            QByteArray result(line, static_cast<int>(length));
            std::free(line);
            return result;
        }
        if (!std::ferror(stdin) || errno != EINTR)
            break;
        std::clearerr(stdin);
    }
    std::free(line);
    return std::nullopt;
}

} // namespace

IpSendProcess::IpSendProcess(SocketPtr sock, std::shared_ptr<HandOverFifo> sock_queue,
                             std::optional<PeerAddress> address, bool is_bytes)
    : sock_(std::move(sock)),
      sock_queue_(std::move(sock_queue)),
      address_(std::move(address)),
      is_bytes_(is_bytes)
{
}

IpSendProcess::~IpSendProcess()
{
    // The console loop ends only on the exit word or the end of the input; its owner waits
    // for it before letting go, so this returns at once in practice.
    wait();
    observe_run_end(this);
}

SendOutcome IpSendProcess::write(const QString &text)
{
    if (is_bytes_)
        throw std::invalid_argument("write: text given to a sender of raw bytes");
    return send(text.toUtf8(), ANY_CLIENT);
}

SendOutcome IpSendProcess::write(const QByteArray &bytes)
{
    if (!is_bytes_)
        throw std::invalid_argument("write: raw bytes given to a sender of text");
    return send(bytes, ANY_CLIENT);
}

SendOutcome IpSendProcess::write_raw(const QByteArray &bytes, ClientId for_client)
{
    return send(bytes, for_client);
}

void IpSendProcess::end_of_data(ClientId for_client)
{
    drop_closed_socket();
    if (for_client != ANY_CLIENT) {
        if (!hold_client(for_client))
            return; // it has gone: there is no one to tell
    } else if (!sock_) {
        take_queued(); // a server's client that nothing was sent to yet
    }
    if (sock_ && sock_->type() == Socket::Type::Tcp)
        sock_->shutdown_write();
}

bool IpSendProcess::wait_for_socket()
{
    for (int attempt = 0; attempt < MAX_SOCKET_ATTEMPTS && !sock_ && !cancelled_.load();
         ++attempt) {
        QThread::msleep(static_cast<unsigned long>(attempt_interval_.count()));
        if (!cancelled_.load())
            take_queued();
    }
    return sock_ != nullptr;
}

bool IpSendProcess::take_queued()
{
    if (!sock_queue_)
        return false;
    // A socket and the peer address queued after it come out together. Connections the
    // receive worker already closed as dead are passed over.
    while (std::optional<HandOver> handed = sock_queue_->take()) {
        if (handed->socket && !handed->socket->is_closed()) {
            hold(std::move(*handed));
            return true;
        }
    }
    return false;
}

bool IpSendProcess::hold_client(ClientId client)
{
    if (sock_ && client_.load() == client)
        return true;
    // A later client's socket means this one has gone; an earlier one's, that it has.
    if (sock_ && client_.load() > client)
        return false;
    let_go();
    if (!sock_queue_)
        return false;
    std::optional<HandOver> handed = sock_queue_->take_client(client);
    if (!handed || !handed->socket || handed->socket->is_closed())
        return false;
    hold(std::move(*handed));
    return true;
}

void IpSendProcess::hold(HandOver handed)
{
    sock_ = std::move(handed.socket);
    address_ = std::move(handed.address);
    client_.store(handed.client);
}

void IpSendProcess::let_go()
{
    sock_.reset();
    address_.reset();
}

void IpSendProcess::cancel_writes()
{
    cancelled_.store(true);
    cancel_wake_.signal();
}

void IpSendProcess::drop_closed_socket()
{
    if (sock_ && sock_queue_ && sock_->is_closed())
        let_go();
}

SendOutcome IpSendProcess::send(const QByteArray &bytes, ClientId for_client)
{
    last_sent_count_.store(0);
    if (cancelled_.load())
        return SendOutcome::Cancelled;
    drop_closed_socket();
    if (for_client != ANY_CLIENT) {
        // Its client is queued or held by the time anything is sent for it: no wait.
        if (!hold_client(for_client))
            return SendOutcome::ClientGone;
    } else if (!sock_ && (gone_for_good() || !wait_for_socket())) {
        // Without a socket and without a hand-over FIFO none can ever come: no wait.
        if (cancelled_.load())
            return SendOutcome::Cancelled;
        diag("[tessary][01] Error:no socket");
        return SendOutcome::NoSocket;
    }
    SendOutcome outcome = SendOutcome::Sent;
    if (send_on_held(bytes, outcome))
        return outcome;
    // The connection is gone, and what was meant for it with it: the next client gets
    // only what is sent for it.
    let_go();
    return for_client != ANY_CLIENT && last_sent_count_.load() == 0 ? SendOutcome::ClientGone
                                                                    : SendOutcome::Lost;
}

bool IpSendProcess::send_on_held(const QByteArray &bytes, SendOutcome &outcome)
{
    last_send_ms_.store(wall_clock_ms());
    try {
        if (address_)
            sock_->sendto(bytes, *address_);
        else if (sock_->type() == Socket::Type::Tcp)
            outcome = send_stream(bytes);
        else
            send_datagram(bytes);
        if (outcome == SendOutcome::Sent)
            last_sent_count_.store(bytes.size());
        return true;
    } catch (const ConnectionResetError &) {
        return false;
    } catch (const SocketError &failure) {
        // Closed by the receive worker after its read failed, or aborted by the platform
        // (a TCP user time-out).
        const bool aborted =
            failure.error_number() == ETIMEDOUT && sock_->type() == Socket::Type::Tcp;
        if (sock_->is_closed() || aborted)
            return false;
        throw;
    }
}

SendOutcome IpSendProcess::send_stream(const QByteArray &bytes)
{
    qsizetype sent = 0;
    Socket::SendEnd end = Socket::SendEnd::Complete;
    try {
        // A short send is completed, never silently truncated.
        end = sock_->send_all(bytes, sent, &cancel_wake_, stall_limit_);
    } catch (...) {
        last_sent_count_.store(sent);
        throw;
    }
    last_sent_count_.store(sent);
    switch (end) {
    case Socket::SendEnd::Complete:
        return SendOutcome::Sent;
    case Socket::SendEnd::Stalled:
        return SendOutcome::Stalled;
    case Socket::SendEnd::Cancelled:
        break;
    }
    return SendOutcome::Cancelled;
}

void IpSendProcess::send_datagram(const QByteArray &bytes)
{
    try {
        sock_->send(bytes);
    } catch (const ConnectionRefusedError &) {
        // The refusal of an earlier datagram (nobody listened at the peer yet), reported to
        // this call instead of being sent: the socket is fine, so send once more.
        sock_->send(bytes);
    }
}

void IpSendProcess::run()
{
    run_guarded([this] {
        const QByteArray exit_word(EXIT_PATTERN);
        for (;;) {
            const std::optional<QByteArray> line = read_input_line();
            // The end of the input ends the loop as the exit word would.
            if (!line || line->startsWith(exit_word))
                return;
            // Sent as typed: UTF-8 input gives the same bytes as decoding and encoding again.
            send(*line + '\r', ANY_CLIENT);
        }
    });
    announce_run_end(this);
}

} // namespace tessary
