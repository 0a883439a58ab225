#pragma once

#include "tessary/endpoint.h"
#include "tessary/mode.h"
#include "tessary/serialsettings.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tandrel {

// What a Connect opens: the mode and the two endpoints, or a serial port, read once where the
// operator gave them (the window's panels and serial port dialog, the command line) and carried
// as they are to the engine.
struct SessionSettings {
    tessary::Mode mode = tessary::Mode::TcpClient;
    tessary::Endpoint remote; // an absent endpoint has no text
    tessary::Endpoint local;
    // A serial port to open instead of a network connection (mode and endpoints then unused).
    std::optional<tessary::SerialSettings> serial;
    QString eol; // appended to every send that follows the Connect's ending, until the next one
    bool is_serial() const { return serial.has_value(); }
    // An unanswered TCP connect gives up after this long.
    std::chrono::milliseconds connect_limit{5000};
    // A client binds to the local endpoint before it connects (the window's clients do not).
    bool bind_client = false;
    // A TCP server serves its first client only and refuses later ones (the window's serves
    // one after the other).
    bool one_client = false;
    // The receive worker's read time-out: a burst of received bytes ends after four of them
    // without a byte. Nothing leaves the engine's own (0.05 s, so 0.2 s of quiet), as the
    // window has it; a face that must react to an answer at once asks for less.
    std::optional<std::chrono::milliseconds> read_timeout;
    // A TCP client's sends go on after the device's orderly close, which ends only what the
    // device sends (a half-closed connection, as ncat and socat use it); otherwise they are
    // refused from then on.
    bool send_after_device_close = false;
    // What was sent and received is kept for a later save (store()). A face that never saves
    // turns it off and spares every byte a trip to a temporary file.
    bool keep_transcript = true;
};

} // namespace tandrel
