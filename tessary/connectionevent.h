#pragma once

#include "tessary/clientid.h"
#include "tessary/linestates.h"
#include "tessary/socket.h"

#include <QMetaType>
#include <QString>

namespace tessary {

// What became of a connection, told as it happens so that the operator learns at once that a
// device closed or reset it, and who is connected to a server.
struct ConnectionEvent {
    enum class Kind {
        Accepted,    // a TCP server accepted a client (after handing it to the send side)
        Closed,      // the peer of a stream closed it in order
        Failed,      // a read of the connection failed (besides line 00 and thread_failed)
        FirstSender, // a UDP server received its first datagram
        Waiting,     // a TCP server's next client connected while another is served: it is
                     // served once that one has gone
        Refused,     // a datagram of a UDP client was answered by "port unreachable": nobody
                     // listens at the peer (yet); the socket stays usable
        PortChanged, // how a serial port stands: as it opened, then each change of its lines
    };
    Kind kind = Kind::Closed;
    PeerAddress peer; // the accepted client / the peer that closed or failed / the first sender
    QString message;  // Failed: the failure's message
    // Wall clock, ms since the epoch, when the engine met it: it takes its place among the
    // received bytes by that time, not by when it was told.
    qint64 time_ms = 0;
    PortStatus port; // PortChanged: how it stands now
    // A TCP server's: the number of the client that peer is (Accepted, Waiting, Closed, Failed).
    ClientId client = ANY_CLIENT;
};

} // namespace tessary

Q_DECLARE_METATYPE(tessary::ConnectionEvent)
