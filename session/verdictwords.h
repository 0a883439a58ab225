#pragma once

#include "session/session.h"

#include <QString>

namespace tandrel {

// What became of a send, in the words both faces use: the window's status bar and
// tandrel-cli's standard error say the same of the same verdict.

// Why a send did not go out: "the device reset the connection".
QString verdict_words(SendVerdict verdict);
// All of it, in small letters for the middle of a line: "sent 12 bytes", "not sent: the device
// reset the connection", "partly sent: 4096 of 8192 bytes (the device stopped reading ...)",
// "answer not sent: the client it was for has gone".
QString report_words(const SendReport &report);
// The same, as a line of its own starts: "Not sent: ...".
QString report_sentence(const SendReport &report);
// What a face says of a send it refused itself for this reason: "Not sent: not connected".
QString refusal_sentence(SendVerdict verdict);

} // namespace tandrel
