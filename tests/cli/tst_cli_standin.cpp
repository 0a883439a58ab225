// tandrel-cli standing in for a device: a listening mode that answers by rules waits for its
// client however it was started, ends when no client came in time, and with -k serves one
// client after the other until interrupted.

#include "clitest.h"
#include "serverclients.h"

#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using clitest::Outcome;
using loopback::RawPeer;

namespace {

// Rules that answer "PING n" with "PONG n" and a line feed.
QString write_rules(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("rules"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("[answers]\n^PING (\\d+)\tPONG \\1\\n\t0\n");
    return path;
}

// A TCP client's exchange with the stand-in: PING n answered by PONG n.
bool tcp_round(int port, int n)
{
    const std::unique_ptr<RawPeer> client = RawPeer::connect_to(port);
    if (!client)
        return false;
    client->send("PING " + QByteArray::number(n) + '\n');
    return client->recv_exactly(7) == "PONG " + QByteArray::number(n) + '\n';
}

bool udp_round(int port, int n)
{
    const tessary::SocketPtr client = loopback::bound_udp();
    client->set_timeout(5.0);
    client->sendto("PING " + QByteArray::number(n) + '\n', {loopback::HOST, port});
    try {
        return client->recvfrom(64).first == "PONG " + QByteArray::number(n) + '\n';
    } catch (const tessary::Error &) {
        return false;
    }
}

} // namespace

class TestCliStandIn : public QObject {
    Q_OBJECT

private:
    // tandrel-cli -k --show-sent answering by rule while the visits are played one after the
    // other; what each client got must be its own answer alone. Ended with Ctrl+C.
    Outcome serve_clients_in_a_row(const QList<serverclients::Visit> &visits,
                                   serverclients::Played *played = nullptr)
    {
        QTemporaryDir dir;
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        const std::unique_ptr<QProcess> cli =
            clitest::start({"-k", "--show-sent", "--answers", write_rules(dir), "tcp-listen",
                            clitest::on_loopback(port)});
        [&] {
            QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
            serverclients::ClientsInARow clients(port, visits);
            QVERIFY(loopback::wait_until([&] { return clients.finished(); }, 30000));
            QVERIFY2(clients.wrong(visits).isEmpty(), qPrintable(clients.wrong(visits)));
            if (played)
                *played = clients.played();
        }();
        ::kill(pid_t(cli->processId()), SIGINT);
        const Outcome outcome = clitest::finish(*cli);
        [&] { CHECK_STATUS(outcome, 0); }();
        return outcome;
    }

private slots:
    void background_stand_in_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::newRow("tcp-listen") << false;
        QTest::newRow("udp-listen") << true;
    }

    // Started in the background (standard input at its end at once), it still answers a
    // client that comes 2 s later; a TCP one ends when its client has gone, a UDP one serves
    // until interrupted.
    void background_stand_in()
    {
        QFETCH(bool, udp);
        QTemporaryDir dir;
        const int port =
            loopback::free_port(udp ? tessary::Socket::Type::Udp : tessary::Socket::Type::Tcp);
        const std::unique_ptr<QProcess> cli =
            clitest::start({"--answers", write_rules(dir), udp ? "udp-listen" : "tcp-listen",
                            clitest::on_loopback(port)});
        // The client comes late: the stand-in must still be there.
        QVERIFY(!cli->waitForFinished(2000));
        QVERIFY(udp ? udp_round(port, 7) : tcp_round(port, 7));
        if (udp)
            QCOMPARE(::kill(pid_t(cli->processId()), SIGINT), 0);
        const Outcome outcome = clitest::finish(*cli);
        CHECK_STATUS(outcome, 0);
        QCOMPARE(outcome.out, QByteArray("PING 7\n"));
    }

    void no_client_in_time_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("message");
        QTest::newRow("tcp-listen") << "tcp-listen"
                                    << "no client connected within 0.5 s";
        QTest::newRow("udp-listen") << "udp-listen"
                                    << "no datagram arrived within 0.5 s";
    }

    // No client at all is a connection never made: status 3, not a quiet success.
    void no_client_in_time()
    {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const int port =
            loopback::free_port(mode == QLatin1String("tcp-listen") ? tessary::Socket::Type::Tcp
                                                                    : tessary::Socket::Type::Udp);
        const Outcome outcome = clitest::run(
            {"-t", "0.5", "--answers", write_rules(dir), mode, clitest::on_loopback(port)});
        CHECK_STATUS(outcome, 3);
        QVERIFY2(outcome.err.contains(message.toUtf8()), outcome.err.constData());
    }

    // Without -k it serves its first client: every later one is refused at once or reset
    // (one that was already queued), never announced, answered or left waiting; the first's
    // going ends the run.
    void without_k_later_clients_are_refused()
    {
        QTemporaryDir dir;
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        const std::unique_ptr<QProcess> cli = clitest::start(
            {"--answers", write_rules(dir), "tcp-listen", clitest::on_loopback(port)});
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        std::unique_ptr<RawPeer> first = RawPeer::connect_to(port);
        QVERIFY(first);
        // One queued before the first is served, and a few after it.
        std::unique_ptr<RawPeer> queued = RawPeer::connect_to(port);
        first->send("PING 1\n");
        QCOMPARE(first->recv_exactly(7), QByteArray("PONG 1\n"));
        if (queued) {
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(queued->recv_exactly(1, 2000), QByteArray());
            QVERIFY2(clock.elapsed() < 1000, "a queued client is ended, not left waiting");
        }
        for (int n = 3; n < 23; ++n) {
            const std::unique_ptr<RawPeer> later = RawPeer::connect_to(port);
            if (!later)
                continue; // refused
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(later->recv_exactly(1, 2000), QByteArray());
            QVERIFY2(clock.elapsed() < 1000, "a later client is ended, not left waiting");
        }
        QVERIFY(!cli->waitForFinished(100)); // the first is still served
        first->send("PING 9\n");
        QCOMPARE(first->recv_exactly(7), QByteArray("PONG 9\n"));
        first.reset();
        const Outcome outcome = clitest::finish(*cli);
        CHECK_STATUS(outcome, 0);
        QCOMPARE(outcome.out, QByteArray("PING 1\nPING 9\n"));
        QCOMPARE(outcome.err.count(" connected\n"), 1);
    }

    // -k: three clients one after the other are each answered, and it goes on serving.
    void keep_open_serves_one_client_after_another()
    {
        QTemporaryDir dir;
        const int port = loopback::free_port(tessary::Socket::Type::Tcp);
        const std::unique_ptr<QProcess> cli = clitest::start(
            {"-k", "--answers", write_rules(dir), "tcp-listen", clitest::on_loopback(port)});
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(tcp_round(port, n), qPrintable(QStringLiteral("client %1").arg(n)));
        // Still serving after the third has gone: a fourth is answered too.
        QVERIFY(!cli->waitForFinished(300));
        QVERIFY(tcp_round(port, 4));
        QCOMPARE(::kill(pid_t(cli->processId()), SIGINT), 0);
        const Outcome outcome = clitest::finish(*cli);
        CHECK_STATUS(outcome, 0);
        QCOMPARE(outcome.out, QByteArray("PING 1\nPING 2\nPING 3\nPING 4\n"));
        QCOMPARE(outcome.err.count(" connected\n"), 4);
        QVERIFY2(outcome.err.count(" disconnected\n") >= 3, outcome.err.constData());
    }

    // Clients one after the other (serverclients.h): each that waits gets its own answer and
    // nothing else; the answer of one that left before it was out goes to no other client:
    // the transcript shows it sent (to the client that asked, before it was known gone) or
    // standard error says it was not sent, once for each such client.
    void each_answer_goes_to_its_client_data()
    {
        QTest::addColumn<QString>("visits");
        QTest::newRow("two in a row, the first leaves early") << "1- 2";
        QTest::newRow("two in a row, the first resets early") << "1! 2";
        QTest::newRow("three in a row, the middle leaves early") << "1 2- 3";
        QTest::newRow("three in a row, two leave early") << "1- 2- 3";
        QTest::newRow("one waits its turn and gives up") << "1~ 2 3";
        QTest::newRow("early leavers and one that gives up") << "1- 2~ 3- 4 5";
    }

    void each_answer_goes_to_its_client()
    {
        QFETCH(QString, visits);
        const QList<serverclients::Visit> played = serverclients::visits_of(visits);
        const Outcome outcome = serve_clients_in_a_row(played);
        if (QTest::currentTestFailed())
            return;
        const auto asked = [&](int n) {
            return outcome.out.contains("< " + serverclients::ping(n));
        };
        const auto answers = [&](int n) {
            return int(outcome.out.count("> " + serverclients::pong(n)));
        };
        static const QRegularExpression dropped_word(QStringLiteral(
            "answer not sent: the client it was for \\(127\\.0\\.0\\.1:\\d+\\) has gone\n"));
        const QString wrong = serverclients::unaccounted(
            played, asked, answers, int(QString::fromUtf8(outcome.err).count(dropped_word)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + QLatin1Char('\n') + clitest::reason(outcome)));
    }

    // With the transcript's notes on (--show-sent), the output says which client each
    // exchange was with: each client's coming, then its question and answer, then its going.
    void the_output_names_each_client_data()
    {
        QTest::addColumn<QString>("visits");
        QTest::newRow("two in a row") << "1 2";
        QTest::newRow("three in a row, the middle leaves early") << "1 2- 3";
    }

    void the_output_names_each_client()
    {
        QFETCH(QString, visits);
        const QList<serverclients::Visit> played = serverclients::visits_of(visits);
        serverclients::Played clients;
        const Outcome outcome = serve_clients_in_a_row(played, &clients);
        if (QTest::currentTestFailed())
            return;
        const QStringList lines = QString::fromUtf8(outcome.out).split(QLatin1Char('\n'));
        const QString untold = serverclients::exchanges_untold(lines, played, clients);
        QVERIFY2(untold.isEmpty(), qPrintable(untold + QStringLiteral("\n") + outcome.out));
    }
};

QTEST_GUILESS_MAIN(TestCliStandIn)
#include "tst_cli_standin.moc"
