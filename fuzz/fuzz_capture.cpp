// The capture format. The input is read as a capture file; then it is cut into entries
// (direction, sender, time and bytes taken from its bytes), which are written with a header
// in one of a few time zones and must read back the same.

#include "fuzz_check.h"
#include "session/capturefile.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

// POSIX zone rules, which need no time zone database.
constexpr const char *ZONES[] = {
    "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+0530>-5:30", "<-0330>3:30", "UTC+5", "<+1345>-13:45"};

// The moments whose local date lies within the years 1 to 9999 in every zone.
constexpr qint64 DAY_MS = 86400000;
// The day taken off each end outweighs the largest offset in ZONES, 13 hours 45 minutes.
constexpr qint64 EARLIEST_MS = -62135596800000 + DAY_MS;
constexpr qint64 LATEST_MS = 253402300799999 - DAY_MS;
constexpr int MAX_OFFSET_SECONDS = 23 * 3600 + 59 * 60;

// Holds for any input, good or bad: the reported line exists, an error text comes exactly with a
// nonzero line, and there are no more entries than lines. "a\nb" counts as two lines, "a\n" as one
// and empty content as none, so for empty content only error_line 0 passes.
void check_reading(const QByteArray &content)
{
    const tandrel::CaptureReading reading = tandrel::read_capture(content);
    const int lines = static_cast<int>(content.count('\n'))
        + (content.isEmpty() || content.endsWith('\n') ? 0 : 1);
    FUZZ_CHECK(reading.error_line >= 0 && reading.error_line <= lines);
    FUZZ_CHECK((reading.error_line == 0) == reading.error.isEmpty());
    FUZZ_CHECK(reading.entries.size() <= lines);
    for (const tandrel::CaptureEntry &entry : reading.entries) {
        FUZZ_CHECK(std::abs(entry.utc_offset_seconds) <= MAX_OFFSET_SECONDS);
        FUZZ_CHECK(entry.utc_offset_seconds % 60 == 0);
        if (entry.peer)
            FUZZ_CHECK(entry.peer->port >= 0 && entry.peer->port <= 65535);
    }
}

// Takes bytes from the front of the input; missing ones read as zero.
class Reader {
public:
    // Keeps a reference, so the input must outlive the reader.
    explicit Reader(const QByteArray &input) : input_(input) { }
    bool done() const { return at_ >= input_.size(); }
    // Big-endian: bytes 01 02 give 258, and a lone 01 at the end of the input, read as two bytes,
    // gives 256.
    quint64 number(int bytes)
    {
        quint64 value = 0;
        for (int k = 0; k < bytes; ++k)
            value = value << 8 | static_cast<unsigned char>(done() ? 0 : input_[at_++]);
        return value;
    }
    QByteArray bytes(int count)
    {
        // mid returns what is left, or nothing past the end, while at_ still moves by the full
        // count; done compares with >= for that reason.
        const QByteArray piece = input_.mid(at_, count);
        at_ += count;
        return piece;
    }

private:
    const QByteArray &input_;
    int at_ = 0;
};

// Every entry takes at least its kind byte, so the loop ends.
QVector<tandrel::TranscriptEntry> entries_from(Reader &reader)
{
    QVector<tandrel::TranscriptEntry> entries;
    while (!reader.done()) {
        const quint64 kind = reader.number(1);
        tandrel::TranscriptEntry entry;
        entry.direction = kind & 1 ? tandrel::Direction::Sent : tandrel::Direction::Received;
        entry.time_ms = EARLIEST_MS
            + static_cast<qint64>(reader.number(6) % static_cast<quint64>(LATEST_MS - EARLIEST_MS));
        // Bit 1 of kind asks for a peer and bits 2 to 5 give the length of its address: kind 15
        // means Sent, with an address of 3 bytes.
        if (kind & 2) {
            const int port = static_cast<int>(reader.number(2));
            entry.peer = tessary::PeerAddress{
                reader.bytes(static_cast<int>(kind >> 2 & 15)).toStdString(), port};
        }
        // The length byte allows 0 to 255, and near the end of the input fewer bytes may come.
        entry.bytes = reader.bytes(static_cast<int>(reader.number(1)));
        entries.append(entry);
    }
    return entries;
}

void check_round_trip(const QByteArray &input)
{
    Reader reader(input);
    const char *zone = ZONES[reader.number(1) % (sizeof ZONES / sizeof *ZONES)];
    // Set for each input from its own bytes, before any line is formatted, so the zone never
    // carries over from an earlier input.
    setenv("TZ", zone, 1);
    tzset();
    const QString detail = QString::fromUtf8(reader.bytes(static_cast<int>(reader.number(1) % 8)));
    const QVector<tandrel::TranscriptEntry> written = entries_from(reader);

    QByteArray content = tandrel::capture_header({detail});
    for (const tandrel::TranscriptEntry &entry : written) {
        const QByteArray line = tandrel::capture_line(entry);
        // An entry must fill exactly one line whatever bytes it holds, line feeds included.
        FUZZ_CHECK(line.endsWith('\n') && line.count('\n') == 1);
        content += line;
    }
    const tandrel::CaptureReading reading = tandrel::read_capture(content);
    FUZZ_CHECK(reading.error_line == 0);
    // Checked before the loop, which indexes both lists by i.
    FUZZ_CHECK(reading.entries.size() == written.size());
    for (int i = 0; i < written.size(); ++i) {
        const tandrel::CaptureEntry &read = reading.entries[i];
        FUZZ_CHECK(read.direction == written[i].direction);
        FUZZ_CHECK(read.time_ms == written[i].time_ms);
        FUZZ_CHECK(read.bytes == written[i].bytes);
        // Presence is compared first, since the next check dereferences both.
        FUZZ_CHECK(read.peer.has_value() == written[i].peer.has_value());
        if (read.peer)
            FUZZ_CHECK(*read.peer == *written[i].peer);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    check_reading(input);
    check_round_trip(input);
    return 0;
}
