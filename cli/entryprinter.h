#pragma once

#include "cli/cliargs.h"

#include "session/transcript.h"
#include "session/transcriptformat.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tandrel::cli {

// What standard output shows of the conversation, as bytes to write: the device's text as it
// came (see readable_bytes), its bytes exactly as received (--raw), the transcript layout of
// the window (times, marks, hex dumps), one JSON object a line, or nothing (-q).
class EntryPrinter {
public:
    explicit EntryPrinter(const CliOptions &options);

    // What these entries add. peer names the other side where an entry does not (a client's
    // device, a server's client); nothing when unknown.
    QByteArray print(const TranscriptEntries &entries,
                     const std::optional<tessary::PeerAddress> &peer = std::nullopt);
    // What ends the output: a line feed when the layout's last line is still open.
    QByteArray finish();

private:
    enum class Style { Quiet, Raw, Plain, Formatted, Json };

    QByteArray formatted(const TranscriptEntry &entry);

    Style style_;
    bool show_sent_;
    TranscriptFormatter formatter_;
    bool at_line_start_ = true;
};

// One entry as a compact JSON object, without the line feed: time (local, ISO 8601 with
// milliseconds and offset), direction, text (as matchable_text), hex, bytes, and peer when
// known.
QByteArray json_line(const TranscriptEntry &entry, const std::optional<tessary::PeerAddress> &peer);

// Received bytes as text that tells every byte apart: valid UTF-8 as it is, except a
// backslash, shown as \\; each byte that is not part of valid UTF-8 as the four characters
// \xNN (upper-case hex). So the byte F9 and the text "\xF9" never print alike.
QByteArray readable_bytes(const QByteArray &bytes);

// "2026-12-16T05:10:46.123+01:00"
QString iso_local_time(qint64 time_ms);

// "50 4f 0d"
QString hex_pairs(const QByteArray &bytes);

} // namespace tandrel::cli
