#pragma once

#include "tessary/socket.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <optional>

namespace tandrel {

enum class Direction { Received, Sent };

// Who asked for a send.
enum class SendOrigin {
    Operator, // the Send button (or Enter on the send line)
    Repeat,   // a repeated send
    Command,  // a saved command
    Answer,   // an automatic answer to a received message
    Script,   // a command-line script
};

// One piece of the conversation with the device: a received burst (or datagram) or one send.
struct TranscriptEntry {
    qint64 time_ms = 0; // wall clock, ms since the epoch: a burst's first byte, a send's start
    Direction direction = Direction::Received;
    QByteArray bytes;
    // The bytes as text when they are UTF-8, else nothing (text view cannot show them).
    std::optional<QString> text;
    // A datagram's sender, where the mode serves several (the UDP server).
    std::optional<tessary::PeerAddress> peer;
    // Continues the entry before it: a long burst handed over in parts.
    bool continues = false;
    SendOrigin origin = SendOrigin::Operator; // sends only
};

using TranscriptEntries = QVector<TranscriptEntry>;

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::TranscriptEntry)
Q_DECLARE_METATYPE(tandrel::TranscriptEntries)
