#pragma once

#include <QByteArray>

namespace tandrel {

// What follows the bytes of a send. The session alone appends it (Session::send), so that a
// send from the window, a saved command, a repeat, an answer or a script all end alike.
enum class LineEnding {
    AsConnected, // the line ending chosen at the last Connect
    None,
    Cr,
    Lf,
    CrLf,
};

// The ending's bytes; connected is the line ending of the last Connect.
QByteArray line_ending_bytes(LineEnding ending, const QByteArray &connected);

} // namespace tandrel
