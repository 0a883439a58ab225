// tandrel-cli --values against devices played by the test on 127.0.0.1: one CSV row per line
// the device sends, at the time the capture writes for that line, the numbers (or the
// pattern's groups) as written; lines handed over in pieces, datagrams, a fast device.

#include "clitest.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

using clitest::Outcome;
using clitest::TcpDevice;
using loopback::RawPeer;

namespace {

// The time of each received line of a capture file, as written there.
QStringList received_times(const QString &path)
{
    QStringList times;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return times;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2 && !line.startsWith('#') && fields[1].startsWith('<'))
            times << QString::fromLatin1(fields[0]);
    }
    return times;
}

QStringList rows(const QByteArray &out)
{
    QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'));
    if (lines.value(lines.size() - 1).isEmpty())
        lines.removeLast();
    return lines;
}

// The rows without their times.
QStringList values_of(const QStringList &rows)
{
    QStringList values;
    for (const QString &row : rows)
        values << row.section(QLatin1Char(','), 1);
    return values;
}

} // namespace

class TestCliValues : public QObject {
    Q_OBJECT

private slots:
    // A row per line that holds numbers, at the time the capture gives that line; the
    // numbers as the device wrote them; a line without any is told at the end.
    void a_row_per_line_at_its_capture_time()
    {
        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("capture.log"));
        TcpDevice device([](RawPeer &peer) {
            peer.send("T=23.41 H=45.20\r\nready\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            peer.send("T=-1 H=1e3 nan +5\r\n");
        });
        const Outcome outcome =
            clitest::run({"--values", "--capture", capture, "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        const QStringList got = rows(outcome.out);
        QCOMPARE(values_of(got), (QStringList{"23.41,45.20", "-1,1e3,nan,+5"}));
        const QStringList times = received_times(capture);
        QCOMPARE(times.size(), 3); // the line without numbers too
        QCOMPARE(got[0].section(QLatin1Char(','), 0, 0), times[0]);
        QCOMPARE(got[1].section(QLatin1Char(','), 0, 0), times[2]);
        QVERIFY2(outcome.err.contains("1 received lines held no values"), outcome.err.constData());
    }

    // With a pattern its groups are the values, in order; a group that took no part is an
    // empty field, a field with a comma or a quote is quoted; lines that do not match give
    // no row.
    void a_pattern_gives_its_groups()
    {
        TcpDevice device([](RawPeer &peer) {
            peer.send("id=\"a,b\" v=3\nid=x\nnothing here\nid=y v=-2.5e1\n");
        });
        const Outcome outcome =
            clitest::run({"--values=id=(\\S+)(?: v=(\\S+))?", "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        // "a,b" with its quotes: quoted, its quotes doubled.
        QCOMPARE(values_of(rows(outcome.out)),
                 (QStringList{"\"\"\"a,b\"\"\",3", "x,", "y,-2.5e1"}));
    }

    // A line that reaches the program in pieces a few ms apart (as from a USB serial adapter)
    // is one row; a line the device paused in for longer is two.
    void a_line_in_pieces()
    {
        TcpDevice device([](RawPeer &peer) {
            peer.send("T=23.");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            peer.send("41 H=5");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            peer.send("0\nT=1");
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            peer.send("2\n");
        });
        const Outcome outcome = clitest::run({"--values", "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(values_of(rows(outcome.out)), (QStringList{"23.41,50", "1", "2"}));
    }

    // Over UDP each datagram is a line, with or without its line end.
    void datagrams()
    {
        const int port = loopback::free_port(tessary::Socket::Type::Udp);
        const std::unique_ptr<QProcess> process =
            clitest::start({"--values", "-t", "5", "--linger", "0.5", "udp-listen",
                            QStringLiteral("127.0.0.1:%1").arg(port)});
        QVERIFY(process->state() == QProcess::Running);
        QVERIFY(QTest::qWaitFor([port] { return clitest::udp_bound(port); }, 5000));
        const tessary::SocketPtr device = loopback::bound_udp();
        for (const char *datagram : {"T=1", "T=2 H=3", "T=4\n"})
            device->sendto(datagram, tessary::PeerAddress{loopback::HOST, port});
        const Outcome outcome = clitest::finish(*process);
        CHECK_STATUS(outcome, 0);
        QCOMPARE(values_of(rows(outcome.out)), (QStringList{"1", "2,3", "4"}));
    }

    // A device that sends 4 numbers a line as fast as it can: every line is a row, in order.
    void no_line_missing()
    {
        constexpr int LINES = 20000;
        QByteArray stream;
        QStringList expected;
        for (int k = 0; k < LINES; ++k) {
            const QByteArray values = QByteArray::number(k) + ',' + QByteArray::number(k * 0.5)
                + ',' + QByteArray::number(-k) + ',' + QByteArray::number(k % 7);
            stream += "a=" + values.split(',')[0] + " b=" + values.split(',')[1]
                + " c=" + values.split(',')[2] + " d=" + values.split(',')[3] + "\n";
            expected << QString::fromLatin1(values);
        }
        TcpDevice device([&stream](RawPeer &peer) { peer.send(stream); });
        const Outcome outcome = clitest::run({"--values", "tcp", device.endpoint()});
        device.join();
        CHECK_STATUS(outcome, 0);
        QCOMPARE(values_of(rows(outcome.out)), expected);
    }
};

QTEST_GUILESS_MAIN(TestCliValues)
#include "tst_cli_values.moc"
