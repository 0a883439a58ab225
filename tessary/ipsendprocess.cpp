#include "tessary/ipsendprocess.h"

#include "tessary/threadsync.h"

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
    return send(text.toUtf8());
}

SendOutcome IpSendProcess::write(const QByteArray &bytes)
{
    if (!is_bytes_)
        throw std::invalid_argument("write: raw bytes given to a sender of text");
    return send(bytes);
}

SendOutcome IpSendProcess::write_raw(const QByteArray &bytes)
{
    return send(bytes);
}

bool IpSendProcess::wait_for_socket()
{
    for (int attempt = 0; attempt < MAX_SOCKET_ATTEMPTS && !sock_; ++attempt) {
        QThread::msleep(static_cast<unsigned long>(attempt_interval_.count()));
        if (!sock_queue_)
            continue;
        // A socket and the peer address queued after it come out together.
        if (std::optional<HandOver> handed = sock_queue_->take(); handed && handed->socket) {
            sock_ = std::move(handed->socket);
            address_ = std::move(handed->address);
        }
    }
    return sock_ != nullptr;
}

SendOutcome IpSendProcess::send(const QByteArray &bytes)
{
    if (!sock_ && !wait_for_socket()) {
        diag("[tessary][01] Error:no socket");
        return SendOutcome::NoSocket;
    }
    try {
        if (address_)
            sock_->sendto(bytes, *address_);
        else if (sock_->type() == Socket::Type::Tcp)
            sock_->send_all(bytes); // a short send is completed, never silently truncated
        else
            sock_->send(bytes);
    } catch (const ConnectionResetError &) {
        // The peer is gone: the bytes are lost; a server may later hand over the next client.
        sock_.reset();
        address_.reset();
        return SendOutcome::Lost;
    }
    return SendOutcome::Sent;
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
            send(*line + '\r');
        }
    });
    announce_run_end(this);
}

} // namespace tessary
