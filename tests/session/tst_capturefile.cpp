// The capture format: lines written for transcript entries in a given local time zone, read
// back byte for byte, and the lines a reader refuses, with their numbers.

#include "session/capturefile.h"

#include <QDateTime>
#include <QtTest>

#include <cstdlib>
#include <ctime>

using tandrel::CaptureEntry;
using tandrel::CaptureReading;
using tandrel::Direction;
using tandrel::TranscriptEntry;
using tessary::PeerAddress;

// Qt Test carries table values in a QVariant, so a type used in addColumn and QFETCH has to be
// declared as a metatype first.
Q_DECLARE_METATYPE(tandrel::Direction)
Q_DECLARE_METATYPE(std::optional<tessary::PeerAddress>)

namespace {

// POSIX zone rules, which need no time zone database: "UTC+5" is five hours behind UTC.
constexpr const char *CET = "CET-1CEST,M3.5.0,M10.5.0/3";
// A zone name holding digits or a sign must stand in angle brackets. The offset counts what to add
// to local time to reach UTC, so -5:30 here means local time is ahead and is written as +05:30.
constexpr const char *INDIA = "<+0530>-5:30";
// The positive 3:30 puts local time behind UTC, written as -03:30.
constexpr const char *NEWFOUNDLAND = "<-0330>3:30";
constexpr const char *MINUS_FIVE = "UTC+5";
constexpr const char *UTC = "UTC0";

// Changes the zone of the whole process, and it stays in force until the next call. A test that
// checks written lines therefore sets its own zone rather than relying on the one left by the test
// before it.
void set_time_zone(const char *rules)
{
    qputenv("TZ", rules);
    // The C library keeps the zone it has already worked out; tzset makes it read TZ again.
    tzset();
}

// The moment a line's time names, as Qt's own ISO reader sees it.
qint64 ms_of(const char *iso)
{
    // The strings passed in carry an offset or a Z, so the result does not depend on the zone set
    // at the time. It also gives expected values that do not come from the reader under test.
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Builds an entry with a single time. The line_starts member keeps its default; a test of a stream
// with several times fills it in afterwards.
TranscriptEntry entry(qint64 time_ms, Direction direction, const QByteArray &bytes,
                      std::optional<PeerAddress> peer = std::nullopt)
{
    TranscriptEntry e;
    e.time_ms = time_ms;
    e.direction = direction;
    e.bytes = bytes;
    e.peer = std::move(peer);
    return e;
}

QByteArray all_byte_values()
{
    QByteArray bytes;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// 100 KiB of every kind of byte, valid UTF-8 runs among them.
QByteArray long_bytes()
{
    QByteArray bytes;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The quint32
    // arithmetic wraps modulo 2^32, which is well defined for unsigned values.
    quint32 state = 7;
    while (bytes.size() < 100 * 1024) {
        state = state * 1664525u + 1013904223u;
        // A state divisible by 3 adds a nine-byte run that starts with a three-byte UTF-8
        // character; other states add their top byte, which may be a control or break UTF-8. The
        // first state is 7 * 1664525 + 1013904223 = 1025555898, divisible by 3, so the data opens
        // with a text run.
        bytes +=
            state % 3 == 0 ? QByteArray("\xE2\x82\xAC text ") : QByteArray(1, char(state >> 24));
    }
    // The last run can overshoot by up to 8 bytes, so the result is cut to exactly 102400. The cut
    // may fall inside a character, which is fine for data that need not be valid UTF-8.
    return bytes.left(100 * 1024);
}

} // namespace

// Qt Test runs the private slots: initTestCase first, cleanupTestCase last, and a slot with a
// matching _data slot once for each row of its table. A failed QCOMPARE or QVERIFY returns from
// the slot, so a size check placed before front() or an index also guards that access.
class TestCaptureFile : public QObject {
    Q_OBJECT

private slots:
    // Must be read before a test calls set_time_zone, or the caller's value would already be lost.
    void initTestCase() { saved_tz_ = qgetenv("TZ"); }

    void cleanupTestCase()
    {
        // A null array means TZ was not set at all, which differs from set but empty: without TZ
        // the C library falls back to the system's zone. Hence isNull and not isEmpty.
        if (saved_tz_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved_tz_);
        // Needed after either branch, as changing the variable alone does not change the zone in
        // use.
        tzset();
    }

    // Written in the given zone, exactly; and read back to the same entry.
    void writes_and_reads_lines_data()
    {
        // The iso column gives both the entry's time and the offset expected on reading; line is
        // the exact text expected from the writer. Values must have their column's type, and a
        // bare string literal would be stored as a QString, hence the QByteArray around each text.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QByteArray>("iso");
        QTest::addColumn<Direction>("direction");
        QTest::addColumn<std::optional<PeerAddress>>("peer");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("line");
        // A typed empty optional, because std::nullopt itself has another type than the peer
        // column.
        const std::optional<PeerAddress> none;
        QTest::newRow("sent, winter time")
            << QByteArray(CET) << QByteArray("2026-12-16T05:10:46.123+01:00") << Direction::Sent
            << none << QByteArray("PING 42\r\n")
            << QByteArray("2026-12-16T05:10:46.123+01:00 > PING 42\\r\\n\n");
        QTest::newRow("received, summer time")
            << QByteArray(CET) << QByteArray("2026-07-01T12:00:00.276+02:00") << Direction::Received
            << none << QByteArray("PONG 42\r\n")
            << QByteArray("2026-07-01T12:00:00.276+02:00 < PONG 42\\r\\n\n");
        // The length 12 is given because a constructor taking just the literal would stop at the
        // NUL: ten characters of text, the NUL and 0xFF. The sender is joined to the direction
        // sign without a blank, since a blank ends that field.
        QTest::newRow("datagram from a sender")
            << QByteArray(CET) << QByteArray("2026-12-16T05:10:47.001+01:00") << Direction::Received
            << std::optional<PeerAddress>(PeerAddress{"192.168.1.7", 5000})
            << QByteArray("a datagram\0\xFF", 12)
            << QByteArray("2026-12-16T05:10:47.001+01:00 <@192.168.1.7:5000 a datagram\\0\\xFF\n");
        QTest::newRow("sent to a peer")
            << QByteArray(UTC) << QByteArray("2026-01-02T03:04:05.006+00:00") << Direction::Sent
            << std::optional<PeerAddress>(PeerAddress{"10.0.0.1", 0}) << QByteArray("x")
            << QByteArray("2026-01-02T03:04:05.006+00:00 >@10.0.0.1:0 x\n");
        // The host's blank is escaped as \x20 so that it does not end the field, and its backslash
        // is doubled. Its colon stays as it is, so the text holds "::65535" and only a split at
        // the last colon gives back the host with its own colon. 65535 is the highest port.
        QTest::newRow("host with a blank and a backslash")
            << QByteArray(UTC) << QByteArray("2026-01-02T03:04:05.006+00:00") << Direction::Received
            << std::optional<PeerAddress>(PeerAddress{"a b\\:", 65535}) << QByteArray("x")
            << QByteArray("2026-01-02T03:04:05.006+00:00 <@a\\x20b\\\\::65535 x\n");
        QTest::newRow("a note of the session's own")
            << QByteArray(UTC) << QByteArray("2026-01-02T03:04:05.006+00:00") << Direction::Note
            << none << QByteArray("client 10.0.0.1:5 connected")
            << QByteArray("2026-01-02T03:04:05.006+00:00 * client 10.0.0.1:5 connected\n");
        // The blank after the sign is written even when no bytes follow it.
        QTest::newRow("empty entry")
            << QByteArray(CET) << QByteArray("2026-12-16T05:10:46.123+01:00") << Direction::Sent
            << none << QByteArray() << QByteArray("2026-12-16T05:10:46.123+01:00 > \n");
        QTest::newRow("UTC is written as an offset")
            << QByteArray(UTC) << QByteArray("2026-12-16T04:10:46.000+00:00") << Direction::Received
            << none << QByteArray("a") << QByteArray("2026-12-16T04:10:46.000+00:00 < a\n");
        QTest::newRow("behind UTC")
            << QByteArray(MINUS_FIVE) << QByteArray("2026-12-15T23:10:46.123-05:00")
            << Direction::Received << none << QByteArray("a")
            << QByteArray("2026-12-15T23:10:46.123-05:00 < a\n");
        QTest::newRow("half an hour ahead")
            << QByteArray(INDIA) << QByteArray("2026-12-16T09:40:46.123+05:30")
            << Direction::Received << none << QByteArray("a")
            << QByteArray("2026-12-16T09:40:46.123+05:30 < a\n");
        // The sign applies to hours and minutes together: -03:30 is -(3 * 3600 + 30 * 60) = -12600
        // seconds.
        QTest::newRow("half an hour behind")
            << QByteArray(NEWFOUNDLAND) << QByteArray("2026-12-16T00:40:46.123-03:30")
            << Direction::Received << none << QByteArray("a")
            << QByteArray("2026-12-16T00:40:46.123-03:30 < a\n");
        // This moment is -1 ms. Splitting it into seconds and milliseconds has to round down, to
        // second -1 and 999 ms; rounding toward zero would give second 0 and -1 ms.
        QTest::newRow("before 1970")
            << QByteArray(UTC) << QByteArray("1969-12-31T23:59:59.999+00:00") << Direction::Sent
            << none << QByteArray("a") << QByteArray("1969-12-31T23:59:59.999+00:00 > a\n");
        // Milliseconds are padded to three digits, so 7 becomes .007.
        QTest::newRow("leap day, small milliseconds")
            << QByteArray(CET) << QByteArray("2028-02-29T00:00:00.007+01:00") << Direction::Sent
            << none << QByteArray("a") << QByteArray("2028-02-29T00:00:00.007+01:00 > a\n");
        // C2 85 is valid UTF-8 but encodes the control character U+0085, so both of its bytes are
        // escaped. FF is escaped because it cannot occur in UTF-8, while the printable character
        // C3 A9 and the plain blank stay as they are.
        QTest::newRow("control bytes and bytes that are not UTF-8")
            << QByteArray(UTC) << QByteArray("2026-01-01T00:00:00.000+00:00") << Direction::Received
            << none << QByteArray("\x01\x7F\xC2\x85\xFF\\\t \xC3\xA9")
            << QByteArray("2026-01-01T00:00:00.000+00:00 < \\x01\\x7F\\xC2\\x85\\xFF\\\\\\t "
                          "\xC3\xA9\n");
        QTest::newRow("trailing blanks are bytes")
            << QByteArray(UTC) << QByteArray("2026-01-01T00:00:00.000+00:00") << Direction::Sent
            << none << QByteArray("a  ") << QByteArray("2026-01-01T00:00:00.000+00:00 > a  \n");
        // The literals are split after \xBF because the following "a" is a hex digit and would be
        // taken into the escape. The mark stands after the time and direction here, so it is
        // content and not the start of a file.
        QTest::newRow("a leading byte-order mark is a byte like others")
            << QByteArray(UTC) << QByteArray("2026-01-01T00:00:00.000+00:00") << Direction::Sent
            << none
            << QByteArray("\xEF\xBB\xBF"
                          "a")
            << QByteArray("2026-01-01T00:00:00.000+00:00 > \xEF\xBB\xBF"
                          "a\n");
    }

    void writes_and_reads_lines()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, iso);
        QFETCH(Direction, direction);
        QFETCH(std::optional<PeerAddress>, peer);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, line);
        // The zone must be in place before capture_line runs, since the offset it writes comes
        // from there.
        set_time_zone(zone.constData());
        const qint64 time = ms_of(iso.constData());
        QCOMPARE(tandrel::capture_line(entry(time, direction, bytes, peer)), line);

        const CaptureReading reading = tandrel::read_capture(line);
        QCOMPARE(reading.error_line, 0);
        QVERIFY(reading.error.isEmpty());
        QCOMPARE(reading.entries.size(), 1);
        const CaptureEntry &read = reading.entries.front();
        QCOMPARE(read.time_ms, time);
        QCOMPARE(read.direction, direction);
        // Both sides must agree on having a peer before the block below reads through the
        // optionals.
        QCOMPARE(read.peer.has_value(), peer.has_value());
        if (peer) {
            QCOMPARE(read.peer->host, peer->host);
            QCOMPARE(read.peer->port, peer->port);
        }
        QCOMPARE(read.bytes, bytes);
        // The offset is compared on its own because equal moments do not prove it: 05:10+01:00 and
        // 04:10Z are the same time_ms.
        QCOMPARE(read.utc_offset_seconds,
                 QDateTime::fromString(iso, Qt::ISODateWithMs).offsetFromUtc());
    }

    // The offset is the zone's at that moment: either side of the change to summer time.
    void offset_follows_summer_time()
    {
        set_time_zone(CET);
        // The CET rules move the clock on the last Sunday of March at 02:00 local time, which is
        // 01:00 UTC. One millisecond earlier is still 01:59:59.999+01:00; at the change the clock
        // reads 03:00, and the hour from 02:00 is skipped.
        const qint64 change = ms_of("2026-03-29T01:00:00.000Z");
        QVERIFY(tandrel::capture_line(entry(change - 1, Direction::Sent, "a"))
                    .startsWith("2026-03-29T01:59:59.999+01:00 > a"));
        QVERIFY(tandrel::capture_line(entry(change, Direction::Sent, "a"))
                    .startsWith("2026-03-29T03:00:00.000+02:00 > a"));
    }

    // Bytes of every kind, of any length, come back exactly, always on one line.
    void round_trips_bytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("all byte values") << all_byte_values();
        // The explicit length keeps the NUL and the b after it.
        QTest::newRow("NUL in the middle") << QByteArray("a\0b", 3);
        QTest::newRow("line ends") << QByteArray("\r\n\n\r");
        QTest::newRow("backslashes and escape look-alikes") << QByteArray("\\x41\\\\n\\");
        QTest::newRow("C1 controls and next line") << QByteArray("\xC2\x85\xC2\x80");
        // A # starts a comment at the beginning of a line; here it comes after the time and
        // direction.
        QTest::newRow("comment look-alike") << QByteArray("# not a comment");
        QTest::newRow("100 KiB") << long_bytes();
    }

    void round_trips_bytes()
    {
        QFETCH(QByteArray, bytes);
        set_time_zone(CET);
        for (const Direction direction : {Direction::Sent, Direction::Received}) {
            const QByteArray line = tandrel::capture_line(
                entry(ms_of("2026-12-16T05:10:46.123+01:00"), direction, bytes));
            // One line feed, and that one at the end, shows that line feeds among the bytes were
            // escaped and did not split the entry.
            QCOMPARE(line.count('\n'), 1);
            QVERIFY(line.endsWith('\n'));
            // The reader also accepts CRLF line ends, so a raw CR at the end of the bytes could be
            // mistaken for part of the line end.
            QVERIFY(!line.contains('\r'));
            const CaptureReading reading = tandrel::read_capture(line);
            QCOMPARE(reading.error_line, 0);
            QCOMPARE(reading.entries.size(), 1);
            QCOMPARE(reading.entries.front().bytes, bytes);
            QCOMPARE(reading.entries.front().direction, direction);
        }
    }

    // What a reader accepts besides what the writer writes; every content here gives the
    // same two entries.
    void reads_variants_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Neither piece has its line end, so each row adds the one it tests. The \\r\\n in the
        // first is escaped text that belongs to the entry, not a line end.
        const QByteArray first = "2026-12-16T05:10:46.123+01:00 > PING\\r\\n";
        const QByteArray second = "2026-12-16T05:10:46.276+01:00 < ";
        QTest::newRow("as written") << first + "\n" + second + "\n";
        QTest::newRow("Z for UTC") << first + "\n2026-12-16T04:10:46.276Z < \n";
        // 23:10:46.123 at -05:00 is 04:10:46.123 UTC on the next day, the moment that the first
        // line names as 05:10:46.123+01:00.
        QTest::newRow("other offset, same moment")
            << "2026-12-15T23:10:46.123-05:00 > PING\\r\\n\n" + second + "\n";
        QTest::newRow("empty entry without its blank")
            << first + "\n2026-12-16T05:10:46.276+01:00 <\n";
        QTest::newRow("CRLF") << first + "\r\n" + second + "\r\n";
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + first + "\n" + second + "\n";
        // The second line also appears once behind a #. If that were read as an entry, there would
        // be three instead of two.
        QTest::newRow("comments and empty lines")
            << "# a comment\n\n" + first + "\n#" + second + "\n\r\n" + second + "\n";
        QTest::newRow("after a header") << tandrel::capture_header({"TCP client to 127.0.0.1:5000"})
                + first + "\n" + second + "\n";
    }

    void reads_variants()
    {
        QFETCH(QByteArray, content);
        const CaptureReading reading = tandrel::read_capture(content);
        QCOMPARE(reading.error, QString());
        QCOMPARE(reading.error_line, 0);
        QCOMPARE(reading.entries.size(), 2);
        // Only the moments are compared, not utc_offset_seconds, because the rows name the same
        // moments with different offsets.
        QCOMPARE(reading.entries[0].time_ms, ms_of("2026-12-16T05:10:46.123+01:00"));
        QCOMPARE(reading.entries[0].direction, Direction::Sent);
        QCOMPARE(reading.entries[0].bytes, QByteArray("PING\r\n"));
        QVERIFY(!reading.entries[0].peer);
        QCOMPARE(reading.entries[1].time_ms, ms_of("2026-12-16T05:10:46.276+01:00"));
        QCOMPARE(reading.entries[1].direction, Direction::Received);
        QCOMPARE(reading.entries[1].bytes, QByteArray());
    }

    // Lines as a person might write them: \x00 for NUL reads like \0.
    void reads_hand_written_lines()
    {
        const CaptureReading reading = tandrel::read_capture(
            "2026-12-16T05:10:46.123+01:00 > PING 42\\r\\n\n"
            "2026-12-16T05:10:46.276+01:00 < PONG 42\\r\\n\n"
            "2026-12-16T05:10:47.001+01:00 <@192.168.1.7:5000 a datagram\\x00\\xFF\n");
        QCOMPARE(reading.error, QString());
        QCOMPARE(reading.entries.size(), 3);
        QCOMPARE(reading.entries[0].bytes, QByteArray("PING 42\r\n"));
        QCOMPARE(reading.entries[1].bytes, QByteArray("PONG 42\r\n"));
        QCOMPARE(reading.entries[2].bytes, QByteArray("a datagram\0\xFF", 12));
        QCOMPARE(reading.entries[2].peer->host, std::string("192.168.1.7"));
        QCOMPARE(reading.entries[2].peer->port, 5000);
        // From 46.123 to 47.001 seconds is 878 ms.
        QCOMPARE(reading.entries[2].time_ms - reading.entries[0].time_ms, qint64{878});
    }

    void reads_offsets_data()
    {
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<int>("offset");
        QTest::newRow("Z") << QByteArray("2026-12-16T04:10:46.123Z") << 0;
        QTest::newRow("+00:00") << QByteArray("2026-12-16T04:10:46.123+00:00") << 0;
        // A negative zero offset is accepted and means the same as Z.
        QTest::newRow("-00:00") << QByteArray("2026-12-16T04:10:46.123-00:00") << 0;
        // 5 * 3600 + 30 * 60 = 19800 seconds.
        QTest::newRow("+05:30") << QByteArray("2026-12-16T09:40:46.123+05:30") << 19800;
        QTest::newRow("-03:30") << QByteArray("2026-12-16T00:40:46.123-03:30") << -12600;
        QTest::newRow("+14:00") << QByteArray("2026-12-16T18:10:46.123+14:00") << 50400;
        // Years 1 and 9999 are the ends tested as readable; year 0 is among the refused lines.
        QTest::newRow("year 1") << QByteArray("0001-01-01T00:00:00.000Z") << 0;
        QTest::newRow("year 9999") << QByteArray("9999-12-31T23:59:59.999Z") << 0;
    }

    void reads_offsets()
    {
        QFETCH(QByteArray, time);
        QFETCH(int, offset);
        const CaptureReading reading = tandrel::read_capture(time + " < x\n");
        QCOMPARE(reading.error, QString());
        QCOMPARE(reading.entries.size(), 1);
        QCOMPARE(reading.entries.front().utc_offset_seconds, offset);
        QCOMPARE(reading.entries.front().time_ms, ms_of(time.constData()));
    }

    // The first malformed line stops the reading; the entries before it are kept.
    void refuses_lines_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Line numbers count from 1, so an error_line of 0 is free to mean that nothing was
        // refused. The entries column is how many were read before the bad line.
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("error");
        const QByteArray good = "2026-12-16T05:10:46.123+01:00 > a\n";
        const QByteArray time = "2026-12-16T05:10:46.123+01:00";
        const QString not_a_time = "\"%1\" is not a time like 2026-12-16T05:10:46.123+01:00";
        const QString not_a_direction =
            "\"%1\" is not a direction: > sent, < received, <@host:port received from that sender, "
            "* a note";
        QTest::newRow("text") << QByteArray("hello\n") << 1 << 0 << not_a_time.arg("hello");
        // Comments and empty lines count towards the line number: header 1, good 2, empty 3, good
        // 4, "oops" 5. Two entries are kept, and the good line after the bad one is not read.
        QTest::newRow("after comments and good lines") << "# header\n" + good + "\n" + good
                + "oops > a\n" + good << 5 << 2 << not_a_time.arg("oops");
        QTest::newRow("no milliseconds") << QByteArray("2026-12-16T05:10:46+01:00 > a\n") << 1 << 0
                                         << not_a_time.arg("2026-12-16T05:10:46+01:00");
        QTest::newRow("no offset") << QByteArray("2026-12-16T05:10:46.123 > a\n") << 1 << 0
                                   << not_a_time.arg("2026-12-16T05:10:46.123");
        QTest::newRow("short offset") << QByteArray("2026-12-16T05:10:46.123+1:00 > a\n") << 1 << 0
                                      << not_a_time.arg("2026-12-16T05:10:46.123+1:00");
        QTest::newRow("offset minutes 60") << QByteArray("2026-12-16T05:10:46.123+01:60 > a\n") << 1
                                           << 0 << not_a_time.arg("2026-12-16T05:10:46.123+01:60");
        QTest::newRow("30 February") << QByteArray("2026-02-30T05:10:46.123Z > a\n") << 1 << 0
                                     << not_a_time.arg("2026-02-30T05:10:46.123Z");
        QTest::newRow("hour 24") << QByteArray("2026-12-16T24:00:00.000Z > a\n") << 1 << 0
                                 << not_a_time.arg("2026-12-16T24:00:00.000Z");
        QTest::newRow("year 0") << QByteArray("0000-12-16T05:10:46.123Z > a\n") << 1 << 0
                                << not_a_time.arg("0000-12-16T05:10:46.123Z");
        // The time field ends at the first blank, so the message quotes the date alone.
        QTest::newRow("space instead of T") << QByteArray("2026-12-16 05:10:46.123Z > a\n") << 1
                                            << 0 << not_a_time.arg("2026-12-16");
        QTest::newRow("time alone") << time + "\n" << 1 << 0 << "no direction after the time";
        // The second blank ends an empty direction field, which is why the message quotes nothing.
        QTest::newRow("two blanks") << time + "  a\n" << 1 << 0 << not_a_direction.arg("");
        QTest::newRow("unknown direction") << time + " x a\n" << 1 << 0 << not_a_direction.arg("x");
        QTest::newRow("both directions") << time + " <> a\n" << 1 << 0 << not_a_direction.arg("<>");
        QTest::newRow("a note has no sender") << time + " *@h:1 a\n"
                                              << 1 << 0 << not_a_direction.arg("*@h:1");
        QTest::newRow("@ without a sender") << time + " <@ a\n"
                                            << 1 << 0 << not_a_direction.arg("<@");
        QTest::newRow("sender without a port") << time + " <@host a\n"
                                               << 1 << 0 << "\"host\" is not a sender host:port";
        QTest::newRow("sender with an empty port") << time
                + " <@host: a\n" << 1 << 0 << "\"host:\" is not a sender host:port";
        // 65536 is the first value past the 16-bit range of ports.
        QTest::newRow("port beyond 65535") << time + " <@host:65536 a\n"
                                           << 1 << 0 << "\"host:65536\" is not a sender host:port";
        QTest::newRow("port with a sign") << time + " <@host:+1 a\n"
                                          << 1 << 0 << "\"host:+1\" is not a sender host:port";
        // The value would be 1, yet it is refused: the number of digits is limited as well as the
        // value.
        QTest::newRow("port of six digits") << time + " <@h:000001 a\n"
                                            << 1 << 0 << "\"h:000001\" is not a sender host:port";
        QTest::newRow("malformed host") << time + " <@a\\q:1 a\n"
                                        << 1 << 0 << "character 34: \\q is not an escape";
        // Positions count from 1 over the whole line, not just the bytes field. The time takes 29
        // characters, then come a blank, the sign, a blank and the a at 33, so the backslash is
        // character 34.
        QTest::newRow("malformed bytes") << time + " > a\\q\n"
                                         << 1 << 0 << "character 34: \\q is not an escape";
        // Characters are counted here, not bytes: the two accented letters are 33 and 34 and the
        // backslash is 35, though it is the 37th byte.
        QTest::newRow("malformed bytes after non-ASCII")
            << time + " > \xC3\xA9\xC3\xA9\\x4\n"
            << 1 << 0 << "character 35: \\x4 needs two hex digits";
        // A line that is not UTF-8 has no sure count of characters, so this message counts bytes:
        // a is 33, b is 34 and FF is 35.
        QTest::newRow("bytes that are not UTF-8") << time + " > ab\xFF\n"
                                                  << 1 << 0 << "byte 35 of the line is not UTF-8";
        // The constant is copied first because replace changes the array in place. The CR belongs
        // to the line end, so the message quotes "bad" without it.
        QTest::newRow("line numbers count CRLF lines") << QByteArray(good).replace("\n", "\r\n")
                + "\r\nbad\r\n" << 3 << 1 << not_a_time.arg("bad");
        QTest::newRow("last line without its line end")
            << good + "bad" << 2 << 1 << not_a_time.arg("bad");
        // The line would parse as it stands, but without a line end nothing shows whether its
        // bytes are complete: PIN could be the start of PING. It is refused rather than kept as a
        // shortened entry.
        QTest::newRow("last entry cut short")
            << good + time + " > PIN" << 2 << 1 << "the last line is cut short: it has no line end";
        // The blank at the start ends an empty time field, so the error quotes an empty text.
        QTest::newRow("indented comment is no comment")
            << QByteArray(" # x\n") << 1 << 0 << not_a_time.arg("");
    }

    void refuses_lines()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        QFETCH(int, entries);
        QFETCH(QString, error);
        const CaptureReading reading = tandrel::read_capture(content);
        QCOMPARE(reading.error, error);
        QCOMPARE(reading.error_line, line);
        QCOMPARE(reading.entries.size(), entries);
    }

    void empty_content_has_no_entries()
    {
        // No bytes at all, empty lines alone, and a byte-order mark alone are valid captures
        // without entries, not errors.
        for (const QByteArray &content :
             {QByteArray(), QByteArray("\n\n"), QByteArray("\xEF\xBB\xBF")}) {
            const CaptureReading reading = tandrel::read_capture(content);
            QCOMPARE(reading.error_line, 0);
            QVERIFY(reading.entries.isEmpty());
        }
    }

    // The header is comments only, one detail a line, whatever the details hold.
    void header()
    {
        const QByteArray plain = tandrel::capture_header();
        QVERIFY(plain.startsWith("# Tandrel capture: TIME DIRECTION BYTES; see the README\n"));
        QVERIFY(plain.endsWith('\n'));
        // A raw line end inside a detail would start a new line without its #, which the reader
        // would then refuse as a malformed entry. It is therefore escaped, and an empty detail
        // still gives a "# " line.
        const QByteArray header =
            tandrel::capture_header({"UDP server on 0.0.0.0:5000", "two\nlines\r", ""});
        QVERIFY(header.startsWith(plain));
        QCOMPARE(header.mid(plain.size()),
                 QByteArray("# UDP server on 0.0.0.0:5000\n# two\\nlines\\r\n# \n"));
        // The final line feed is cut off first; otherwise split would yield an empty last piece
        // that fails the check.
        for (const QByteArray &line : header.chopped(1).split('\n'))
            QVERIFY2(line.startsWith("# "), line.constData());
        const CaptureReading reading = tandrel::read_capture(header);
        QCOMPARE(reading.error_line, 0);
        QVERIFY(reading.entries.isEmpty());
    }

    // A whole capture: header and entries written one after another read back in order.
    void reads_a_written_capture()
    {
        set_time_zone(CET);
        const QVector<TranscriptEntry> written = {
            entry(ms_of("2026-12-16T05:10:46.123+01:00"), Direction::Sent, "PING 42\r\n"),
            entry(ms_of("2026-12-16T05:10:46.276+01:00"), Direction::Received, "PONG 42\r\n"),
            entry(ms_of("2026-12-16T05:10:47.001+01:00"), Direction::Received,
                  QByteArray("a datagram\0\xFF", 12), PeerAddress{"192.168.1.7", 5000}),
            entry(ms_of("2026-12-16T05:10:47.002+01:00"), Direction::Sent, QByteArray()),
        };
        // The pieces are joined without separators, since the header and each capture line bring
        // their own line end.
        QByteArray content = tandrel::capture_header({"test"});
        for (const TranscriptEntry &e : written)
            content += tandrel::capture_line(e);
        const CaptureReading reading = tandrel::read_capture(content);
        QCOMPARE(reading.error_line, 0);
        QCOMPARE(reading.entries.size(), written.size());
        for (int i = 0; i < written.size(); ++i) {
            QCOMPARE(reading.entries[i].time_ms, written[i].time_ms);
            QCOMPARE(reading.entries[i].direction, written[i].direction);
            QCOMPARE(reading.entries[i].bytes, written[i].bytes);
            QCOMPARE(reading.entries[i].peer.has_value(), written[i].peer.has_value());
            // 3600 holds because the times are in December, when the CET zone set above is one
            // hour ahead.
            QCOMPARE(reading.entries[i].utc_offset_seconds, 3600);
        }
    }

    // A received entry that holds several lines of a stream, each read at its own time: one
    // capture line for each line, with that time; read back, they give the entry's bytes.
    void lines_of_a_stream_each_with_its_time()
    {
        set_time_zone(CET);
        TranscriptEntry e = entry(ms_of("2026-12-16T05:10:46.000+01:00"), Direction::Received,
                                  "T=21.5\r\nT=21.6\r\nT=21");
        // Each pair is a byte offset into the entry and the time of the line starting there.
        // "T=21.5\r\n" is 8 bytes long, so the next lines start at 8 and 16; the first line has no
        // pair and uses the entry's own time.
        e.line_starts = {{8, ms_of("2026-12-16T05:10:46.100+01:00")},
                         {16, ms_of("2026-12-16T05:10:46.200+01:00")}};
        const QByteArray lines = tandrel::capture_line(e);
        // The last piece has no CR LF of its own yet still gets a capture line, whose line feed
        // ends the record and is not part of the bytes.
        QCOMPARE(lines,
                 QByteArray("2026-12-16T05:10:46.000+01:00 < T=21.5\\r\\n\n"
                            "2026-12-16T05:10:46.100+01:00 < T=21.6\\r\\n\n"
                            "2026-12-16T05:10:46.200+01:00 < T=21\n"));
        const CaptureReading reading = tandrel::read_capture(lines);
        QCOMPARE(reading.error_line, 0);
        QCOMPARE(reading.entries.size(), 3);
        QByteArray bytes;
        for (int i = 0; i < reading.entries.size(); ++i) {
            bytes += reading.entries[i].bytes;
            QCOMPARE(reading.entries[i].time_ms, i == 0 ? e.time_ms : e.line_starts[i - 1].time_ms);
        }
        QCOMPARE(bytes, e.bytes);
    }

private:
    // TZ as it was before the tests; null if it was not set.
    QByteArray saved_tz_;
};

// Makes a main without a QCoreApplication, which is enough as no test here needs an event loop.
// The moc output is included after the class because Q_OBJECT is used in a .cpp file and the
// generated code needs the full class definition.
QTEST_APPLESS_MAIN(TestCaptureFile)
#include "tst_capturefile.moc"
