// Peers that misbehave, seen from the connection engine: a client that connects and closes at
// once, a reset in the middle of a burst, an orderly close in the middle of a burst.

#include "loopback.h"
#include "rawpeer.h"

#include "tessary/error.h"
#include "tessary/tessary.h"

#include <QtTest>

#include <ctime>
#include <memory>

using loopback::RawListener;
using loopback::RawPeer;
using tessary::CreateConnections;
using tessary::Socket;
using tessary::SocketPtr;

namespace {

using loopback::read_exactly;

using loopback::listening;
int free_port() { return loopback::free_port(tessary::Socket::Type::Tcp); }

QString endpoint(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

double process_cpu_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// CPU time the whole process used while it waited `wall_ms` with nothing to do.
double cpu_while_idle(int wall_ms)
{
    const double start = process_cpu_seconds();
    QTest::qWait(wall_ms);
    const double used = process_cpu_seconds() - start;
    qInfo("CPU while waiting: %.3f s in %.1f s", used, wall_ms / 1000.0);
    return used;
}

// One connection in either TCP mode with its peer at the other end.
struct Link {
    std::unique_ptr<CreateConnections> conn;
    std::unique_ptr<RawPeer> peer;
    int port = 0; // the server's port in server mode
};

Link open_link(const QString &mode)
{
    Link link;
    if (mode == QLatin1String(tessary::TCPC)) {
        RawListener listener;
        link.conn = std::make_unique<CreateConnections>(mode, endpoint(listener.port()),
                                                        std::nullopt, false);
        link.peer = listener.accept();
        return link;
    }
    link.port = free_port();
    link.conn = std::make_unique<CreateConnections>(mode, std::nullopt, endpoint(link.port), false);
    if (loopback::wait_until([&] { return listening(link.port); }))
        link.peer = RawPeer::connect_to(link.port);
    return link;
}

// Everything read() hands out within the time given.
QByteArray read_for(CreateConnections &conn, int ms)
{
    QByteArray got;
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        got += conn.read();
        QThread::msleep(2);
    }
    return got;
}

} // namespace

class TestPeerFaults : public QObject {
    Q_OBJECT

private slots:
    void init() { QCoreApplication::processEvents(); }
    void client_closes_at_once();
    void reset_mid_burst_data();
    void reset_mid_burst();
    void orderly_close_mid_burst_data();
    void orderly_close_mid_burst();
};

// After a client's orderly close the server serves the next client, as after a reset: what a
// second client sends is read. Serving nobody it does not spin. The end is quiet and frees the
// port.
void TestPeerFaults::client_closes_at_once()
{
    const int port = free_port();
    auto conn =
        std::make_unique<CreateConnections>(tessary::TCPS, std::nullopt, endpoint(port), false);
    QTRY_VERIFY(listening(port));
    auto first = RawPeer::connect_to(port);
    QVERIFY(first);
    first->close_orderly();

    auto second = RawPeer::connect_to(port);
    QVERIFY(second);
    second->send("read too");
    QCOMPARE(read_exactly(*conn, 8), QByteArray("read too"));

    // A worker turning without pause would use about one core.
    const double cpu = cpu_while_idle(1000);
    QVERIFY2(cpu < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1 s").arg(cpu)));
    QVERIFY(!conn->has_error());

    loopback::StdoutCapture capture;
    conn->end_connection();
    QVERIFY(!conn->has_error());
    // The client connection is closed after the stop: 23 follows 20, and nothing else.
    QTRY_COMPARE(
        QString::fromStdString(capture.text()),
        QStringLiteral("on_finished:[tessary][20] must_stop\non_finished:[tessary][23] close\n"));
    capture.restore();
    conn.reset();

    // The port serves the next client at once.
    conn = std::make_unique<CreateConnections>(tessary::TCPS, std::nullopt, endpoint(port), false);
    QTRY_VERIFY(listening(port));
    auto third = RawPeer::connect_to(port);
    QVERIFY(third);
    third->send("served");
    QCOMPARE(read_exactly(*conn, 6), QByteArray("served"));
    conn->end_connection();
}

void TestPeerFaults::reset_mid_burst_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("TCP client") << QString::fromLatin1(tessary::TCPC);
    QTest::newRow("TCP server") << QString::fromLatin1(tessary::TCPS);
}

// The burst in progress is lost with the connection; the failure is kept and raised once, by
// the end. A server goes back to accepting and serves the next client.
void TestPeerFaults::reset_mid_burst()
{
    QFETCH(QString, mode);
    Link link = open_link(mode);
    QVERIFY(link.conn && link.peer);
    // A first burst shows the connection is being served (a server has accepted it).
    link.peer->send("first");
    QCOMPARE(read_exactly(*link.conn, 5), QByteArray("first"));
    link.peer->send(QByteArray(3000, 'x'));
    link.peer->reset(); // well within the burst's 0.2 s of silence
    QTRY_VERIFY(link.conn->has_error());
    QCOMPARE(read_for(*link.conn, 400), QByteArray());

    if (link.port != 0) {
        auto next = RawPeer::connect_to(link.port);
        QVERIFY(next);
        next->send("next client");
        QCOMPARE(read_exactly(*link.conn, 11), QByteArray("next client"));
    }

    QVERIFY_EXCEPTION_THROWN(link.conn->end_connection(), tessary::ConnectionResetError);
    link.conn->end_connection(); // raised once only
    QVERIFY(!link.conn->has_error());
}

void TestPeerFaults::orderly_close_mid_burst_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("TCP client") << QString::fromLatin1(tessary::TCPC);
    QTest::newRow("TCP server") << QString::fromLatin1(tessary::TCPS);
}

// What was pending when the peer closed is delivered whole and in order; the close is no
// failure, and the worker then waits for the stop without spinning.
void TestPeerFaults::orderly_close_mid_burst()
{
    QFETCH(QString, mode);
    Link link = open_link(mode);
    QVERIFY(link.conn && link.peer);
    QByteArray sent;
    for (int i = 0; i < 300; ++i)
        sent += QByteArray::number(i).rightJustified(9, '0') + ' ';
    link.peer->send(sent);
    link.peer->close_orderly();
    QCOMPARE(read_exactly(*link.conn, sent.size()), sent);

    const double cpu = cpu_while_idle(1000);
    QVERIFY2(cpu < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1 s").arg(cpu)));
    QCOMPARE(link.conn->read(), QByteArray());
    QVERIFY(!link.conn->has_error());
    link.conn->end_connection(); // raises nothing
}

QTEST_GUILESS_MAIN(TestPeerFaults)
#include "tst_peer_faults.moc"
