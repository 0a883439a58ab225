#include "session/sessionnotes.h"

#include "session/connectiontext.h"
#include "session/messages.h"

namespace tandrel {

using messages::text;

QString connected_note(const SessionSettings &settings)
{
    return text(messages::NOTE_CONNECTED)
        .arg(connection_label(settings), connection_where(settings));
}

std::optional<QString> event_note(const SessionSettings &settings,
                                  const tessary::ConnectionEvent &event)
{
    using Kind = tessary::ConnectionEvent::Kind;
    const QString peer = peer_text(event.peer);
    const QString client = client_text(event.peer);
    // A TCP server's device side is its clients, which come and go; the others have one.
    const bool clients = !settings.serial && settings.mode == tessary::Mode::TcpServer;
    switch (event.kind) {
    case Kind::Accepted:
        return text(messages::NOTE_CLIENT_CONNECTED).arg(client);
    case Kind::Waiting:
        return text(messages::NOTE_CLIENT_WAITS).arg(client);
    case Kind::FirstSender:
        return text(messages::NOTE_FIRST_SENDER).arg(peer);
    case Kind::Refused:
        return text(messages::NOTE_REFUSED).arg(peer);
    case Kind::Closed:
        return clients ? text(messages::NOTE_CLIENT_CLOSED).arg(client)
                       : text(messages::NOTE_DEVICE_CLOSED);
    case Kind::Failed:
        if (settings.serial)
            return text(messages::NOTE_PORT_GONE).arg(event.message);
        return clients ? text(messages::NOTE_CLIENT_RESET).arg(client)
                       : text(messages::NOTE_DEVICE_RESET).arg(event.message);
    case Kind::PortChanged:
        break; // the lines' own watcher tells what changed
    }
    return std::nullopt;
}

} // namespace tandrel
