#pragma once

#include "session/sessionsettings.h"

#include "tessary/clientid.h"
#include "tessary/connectionevent.h"
#include "tessary/socket.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace tandrel {

// How the device side of an open connection stands, as far as the session has heard.
struct PeerStatus {
    enum class Link {
        Open,       // nothing wrong heard of
        WaitingFor, // a server with no client (TCP) or no sender yet (UDP without fixed peer)
        Closed,     // the device (or the server's client) closed the connection
        Reset,      // it reset the connection or the connection failed
    };
    Link link = Link::Open;
    std::optional<tessary::PeerAddress> peer; // a server's client, or whom a UDP server answers
    tessary::ClientId client = tessary::ANY_CLIENT; // a TCP server's number for peer
    QString message;                                // Reset: the failure's message
    // A TCP server's next client, connected while peer is served.
    std::optional<tessary::PeerAddress> waiting;
};

// How the device side stands right after a Connect: servers wait for their first client
// (TCP) or sender (UDP without a fixed peer); everyone else knows whom they talk to.
PeerStatus first_peer_status(const SessionSettings &settings);

// How it stands after event, from how it stood; nothing for an event that changes nothing of
// it (a refused datagram).
std::optional<PeerStatus> after_event(const PeerStatus &status,
                                      const tessary::ConnectionEvent &event);

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::PeerStatus)
