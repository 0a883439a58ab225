// Console mode end to end: this test runs itself as a child in console mode, with a pipe as
// standard input and a loopback peer in the test.
//
// The child mode doubles as a small console driver for trying the engine by hand:
//   tst_console --console MODE REMOTE|- LOCAL|-      e.g. tst_console --console tcpc 127.0.0.1:9000
//   -

#include "loopback.h"

#include "tessary/error.h"
#include "tessary/tessary.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <cstring>

using tessary::Socket;
using tessary::SocketPtr;

namespace {

using loopback::recv_exactly;

int run_console(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s --console MODE REMOTE|- LOCAL|-\n", argv[0]);
        return 2;
    }
    auto endpoint = [](const char *text) {
        return std::strcmp(text, "-") == 0 ? std::nullopt
                                           : std::optional<QString>(QString::fromLocal8Bit(text));
    };
    try {
        tessary::CreateConnections(QString::fromLocal8Bit(argv[2]), endpoint(argv[3]),
                                   endpoint(argv[4]), true);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failure: %s\n", e.what());
        return 1;
    }
    return 0;
}

class ConsoleChild {
public:
    explicit ConsoleChild(const QStringList &arguments)
    {
        process.start(QCoreApplication::applicationFilePath(),
                      QStringList{"--console"} + arguments);
    }
    // Writes to the child's standard input at once (QProcess would wait for the event loop).
    void type(const QByteArray &text)
    {
        process.write(text);
        process.waitForBytesWritten(5000);
    }
    ~ConsoleChild()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
};

} // namespace

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void tcp_client_session_data();
    void tcp_client_session();
    void udp_server_session();
};

void TestConsole::tcp_client_session_data()
{
    QTest::addColumn<QByteArray>("ending"); // empty: the input is closed
    QTest::newRow("exit") << QByteArray("exit\n");
    QTest::newRow("exit now") << QByteArray("exit now\n");
    QTest::newRow("exiting") << QByteArray("exiting\n");
    QTest::newRow("end of input") << QByteArray();
}

// Lines go out as typed plus a carriage return; what the peer sends is written to standard
// output; "Exit" is sent, the exit word (or the end of input) ends the session.
void TestConsole::tcp_client_session()
{
    QFETCH(QByteArray, ending);
    auto listener = loopback::bound_tcp();
    listener->listen(1);
    ConsoleChild child(
        {"tcpc", QStringLiteral("127.0.0.1:%1").arg(listener->local_name().port), "-"});
    SocketPtr peer = listener->accept();

    child.type("abc\n");
    QCOMPARE(recv_exactly(peer, 5), QByteArray("abc\n\r"));
    child.type("caf\xc3\xa9\n\nExit\n");
    const QByteArray expected("caf\xc3\xa9\n\r\n\rExit\n\r");
    QCOMPARE(recv_exactly(peer, expected.size()), expected);

    peer->send_all("ok \xc3\xa9");
    QTRY_VERIFY(child.process.peek(4096).contains("ok \xc3\xa9\n"));

    if (ending.isEmpty())
        child.process.closeWriteChannel();
    else
        child.type(ending);
    QVERIFY(child.process.waitForFinished(10000));
    QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.process.exitCode(), 0);
    const QByteArray output = child.process.readAllStandardOutput();
    QVERIFY2(output.endsWith("on_finished:[tessary][20] must_stop\n"), output.constData());
    peer->set_timeout(5.0);
    QCOMPARE(peer->recv(64), QByteArray()); // nothing more was sent; the connection is closed
}

// A UDP server in console mode answers the first sender from its own port.
void TestConsole::udp_server_session()
{
    auto probe = loopback::bound_udp();
    const int port = probe->local_name().port;
    probe.reset();
    ConsoleChild child({"udps", "-", QStringLiteral("127.0.0.1:%1").arg(port)});
    auto peer = loopback::bound_udp();
    peer->set_timeout(0.1);
    const tessary::PeerAddress server{loopback::HOST, port};

    // The child may not be bound yet: send until its output shows the datagram arrived.
    QVERIFY(loopback::wait_until(
        [&] {
            peer->sendto("hi", server);
            child.process.waitForReadyRead(300);
            return child.process.peek(4096).contains("hi\n");
        },
        10000));
    child.type("back\n");
    peer->set_timeout(5.0);
    const auto [bytes, from] = peer->recvfrom(1024);
    QCOMPARE(bytes, QByteArray("back\n\r"));
    QCOMPARE(from, server);
    child.type("exit\n");
    QVERIFY(child.process.waitForFinished(10000));
    QCOMPARE(child.process.exitCode(), 0);
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--console") == 0)
        return run_console(argc, argv);
    QCoreApplication app(argc, argv);
    TestConsole test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console.moc"
