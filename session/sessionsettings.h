#pragma once

#include "tessary/endpoint.h"
#include "tessary/mode.h"

#include <QString>

#include <chrono>

namespace tandrel {

// What a Connect opens: the mode and the two endpoints, read once where the operator gave them
// (the window's panels, the command line) and carried as they are to the engine.
struct SessionSettings {
    tessary::Mode mode = tessary::Mode::TcpClient;
    tessary::Endpoint remote; // an absent endpoint has no text
    tessary::Endpoint local;
    QString eol; // appended to every send that follows the Connect's ending, until the next one
    // An unanswered TCP connect gives up after this long.
    std::chrono::milliseconds connect_limit{5000};
    // A client binds to the local endpoint before it connects (the window's clients do not).
    bool bind_client = false;
};

} // namespace tandrel
