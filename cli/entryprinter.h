#pragma once

#include "cli/cliargs.h"

#include "session/capturefile.h"
#include "session/transcript.h"
#include "session/transcriptformat.h"
#include "session/valueextractor.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tandrel::cli {

// What standard output shows of the conversation, as bytes to write: the device's text as it
// came (see readable_bytes), its bytes exactly as received (--raw), the transcript layout of
// the window (times, marks, hex dumps), one JSON object a line, one CSV row of values a
// received line (--values), or nothing (-q).
class EntryPrinter {
public:
    explicit EntryPrinter(const CliOptions &options);

    // What these entries add. peer names the other side where an entry does not (a client's
    // device, a server's client); nothing when unknown.
    QByteArray print(const TranscriptEntries &entries,
                     const std::optional<tessary::PeerAddress> &peer = std::nullopt);
    // What ends the output: a line feed when the layout's last line is still open, the row of
    // a line the device left without its end.
    QByteArray finish();

    // --values: received lines that held none (or did not match the pattern).
    qint64 lines_without_values() const { return values_.lines_without_values(); }

    // --values: a line's unfinished part waits this long for the rest. The command line hands
    // bytes on after a few ms without one; the window only after 0.2 s. The rest of that pause
    // is bridged here, so that both find the same lines (a USB serial adapter hands a line over
    // in pieces some ms apart).
    static constexpr qint64 VALUES_JOIN_MS = 196;

private:
    enum class Style { Quiet, Raw, Plain, Formatted, Json, Values };

    QByteArray formatted(const TranscriptEntry &entry);

    Style style_;
    bool show_sent_;
    TranscriptFormatter formatter_;
    bool at_line_start_ = true;
    ValueExtractor values_{VALUES_JOIN_MS};
    CaptureTimes times_;
};

// A line's values as a CSV row: its time as the capture writes it, then each value as written
// (a pattern's group that took no part: an empty field).
QByteArray values_row(const ValueLine &line, CaptureTimes &times);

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
