#pragma once

#include "session/sessionsettings.h"

#include "tessary/connectionevent.h"

#include <QString>

#include <optional>

// The words of the notes the session writes into its transcript: where one connection's life
// starts and ends, and for a server each client's coming and going.
namespace tandrel {

// "connected: TCP Client to 127.0.0.1:5000"
QString connected_note(const SessionSettings &settings);
// What the event tells of the device side, or nothing where it tells nothing worth a line.
std::optional<QString> event_note(const SessionSettings &settings,
                                  const tessary::ConnectionEvent &event);

} // namespace tandrel
