/*
 * Derives a connection's peer status without storing any: one function gives the starting value
 * from the settings, the other builds the next from the current value and an event, so the caller
 * keeps the result.
 */
#include "session/peerstatus.h"

namespace tandrel {

namespace {

// The remote endpoint as a peer address, when it is usable.
std::optional<tessary::PeerAddress> usable_peer(const tessary::Endpoint &endpoint)
{
    // Checked first, since host and port are dereferenced below; port 65536 yields no peer, 0
    // still passes.
    if (!tessary::usable(endpoint) || *endpoint.port < 0 || *endpoint.port > 65535)
        return std::nullopt;
    return tessary::PeerAddress{*endpoint.host, static_cast<int>(*endpoint.port)};
}

} // namespace

PeerStatus first_peer_status(const SessionSettings &settings)
{
    using tessary::Mode;
    PeerStatus status;
    if (settings.is_serial())
        return status; // a device on a wire: there from the start
    status.peer = usable_peer(settings.remote);
    // A UDP server with a usable remote stays Open with that peer; a TCP server waits even then,
    // so its peer is cleared.
    if (settings.mode == Mode::TcpServer || (settings.mode == Mode::UdpServer && !status.peer)) {
        status.link = PeerStatus::Link::WaitingFor;
        status.peer.reset();
    }
    return status;
}

std::optional<PeerStatus> after_event(const PeerStatus &status,
                                      const tessary::ConnectionEvent &event)
{
    using Kind = tessary::ConnectionEvent::Kind;
    switch (event.kind) {
    case Kind::Accepted:
    case Kind::FirstSender:
        // Built afresh, which drops an earlier failure message and the waiting client.
        return PeerStatus{PeerStatus::Link::Open, event.peer, event.client, QString(),
                          std::nullopt};
    case Kind::Waiting: {
        PeerStatus next = status;
        next.waiting = event.peer;
        return next;
    }
    case Kind::Closed:
        // The waiting client is carried over: it outlasts the end of the one served.
        return PeerStatus{PeerStatus::Link::Closed, event.peer, event.client, QString(),
                          status.waiting};
    case Kind::Failed:
        return PeerStatus{PeerStatus::Link::Reset, event.peer, event.client, event.message,
                          status.waiting};
    case Kind::Refused:
    case Kind::PortChanged:
        break;
    }
    return std::nullopt;
}

} // namespace tandrel
