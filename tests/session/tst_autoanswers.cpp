// Automatic answers through a session, against a device on 127.0.0.1: a rule answers with what
// its pattern captured, after its delay; a reply still waiting when its connection ends is not
// sent; a rule that answers its own reply (an echoing device) is stopped by the loop bound.

#include "rawpeer.h"
#include "sessionflow.h"

#include "session/autoanswers.h"
#include "session/session.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using loopback::RawPeer;
using sessionflow::receive;
using tandrel::AutoAnswers;
using tandrel::Direction;
using tandrel::Session;

class TestAutoAnswers : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<sessionflow::RecordedSession> recorded;
    Session *session = nullptr;
    std::unique_ptr<AutoAnswers> answers;
    int port = 0;
    QList<tandrel::SendReport> reports;

    std::unique_ptr<RawPeer> serve_a_client()
    {
        port = sessionflow::free_tcp_port();
        if (!sessionflow::open(*session, sessionflow::tcp_server(port))
            || !loopback::wait_until([this] { return loopback::listening(port); }))
            return nullptr;
        return RawPeer::connect_to(port);
    }

private slots:
    void init()
    {
        recorded = std::make_unique<sessionflow::RecordedSession>();
        session = recorded->session.get();
        answers = std::make_unique<AutoAnswers>(*session);
        reports.clear();
        connect(session, &Session::send_finished, this,
                [this](const tandrel::SendReport &report) { reports << report; });
    }

    void cleanup()
    {
        session->close();
        QTRY_COMPARE(session->state(), Session::State::Closed);
        answers.reset();
        recorded.reset();
    }

    void answers_by_rule()
    {
        answers->set_rules(
            {{QStringLiteral("^PING (\\d+)"), QStringLiteral("PONG \\1\\r\\n"), 0, true},
             {QStringLiteral("^slow"), QStringLiteral("late"), 150, true}});
        QVERIFY(answers->rules().problem(0).isEmpty());
        std::unique_ptr<RawPeer> client = serve_a_client();
        QVERIFY(client);
        client->send("PING 42\r\n");
        QCOMPARE(receive(*client, 9), QByteArray("PONG 42\r\n"));
        QCOMPARE(answers->rules().fired(0), 1);
        QTRY_VERIFY(!recorded->transcript.isEmpty()
                    && recorded->transcript.last().direction == Direction::Sent);
        QCOMPARE(recorded->transcript.last().origin, tandrel::SendOrigin::Answer);
        client->send("slow");
        QCOMPARE(receive(*client, 4), QByteArray("late"));
    }

    // A delayed reply meant for a connection that has ended goes nowhere, nor to the next:
    // the session says so.
    void a_reply_waiting_at_the_end_is_dropped()
    {
        answers->set_rules({{QStringLiteral("^later"), QStringLiteral("gone"), 300, true}});
        std::unique_ptr<RawPeer> client = serve_a_client();
        QVERIFY(client);
        client->send("later");
        QTRY_VERIFY(!recorded->transcript.isEmpty());
        session->disconnect_from();
        QVERIFY(sessionflow::open(*session, sessionflow::tcp_server(port)));
        QVERIFY(loopback::wait_until([this] { return loopback::listening(port); }));
        auto next = RawPeer::connect_to(port);
        QVERIFY(next);
        QCOMPARE(receive(*next, 4, 600), QByteArray());
        QCOMPARE(recorded->bytes(Direction::Sent), QByteArray());
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].origin, tandrel::SendOrigin::Answer);
        QCOMPARE(reports[0].verdict, tandrel::SendVerdict::ConnectionEnded);
    }

    // A UDP server that answers its first sender: what another sender asks is answered to no
    // one (the first must not get it), with a word; the first's own questions are answered.
    void a_udp_server_answers_no_other_sender()
    {
        answers->set_rules({{QStringLiteral("^PING (\\d+)"), QStringLiteral("PONG \\1"), 0, true}});
        const int server_port = loopback::free_port(tessary::Socket::Type::Udp);
        tandrel::SessionSettings settings;
        settings.mode = tessary::Mode::UdpServer;
        settings.local = sessionflow::endpoint(sessionflow::on_loopback(server_port));
        settings.remote = sessionflow::endpoint(QStringLiteral(":"));
        QVERIFY(sessionflow::open(*session, settings));
        const tessary::SocketPtr first = loopback::bound_udp();
        const tessary::SocketPtr other = loopback::bound_udp();
        const tessary::PeerAddress server{loopback::HOST, server_port};
        const auto answer_to_first = [&] {
            first->set_timeout(0.01);
            QByteArray got;
            sessionflow::wait_for([&] {
                if (const auto datagram = first->try_recvfrom(64))
                    got = datagram->first;
                return !got.isEmpty();
            });
            return got;
        };
        first->sendto("PING 1", server);
        QCOMPARE(answer_to_first(), QByteArray("PONG 1"));
        other->sendto("PING 2", server);
        QTRY_COMPARE(reports.size(), 2);
        QCOMPARE(reports[1].verdict, tandrel::SendVerdict::OtherSender);
        first->sendto("PING 3", server);
        QCOMPARE(answer_to_first(), QByteArray("PONG 3"));
    }

    // The device echoes: "x" answers "x", which comes back, and so on, until the bound.
    void a_rule_answering_its_own_reply_is_stopped()
    {
        answers->set_rules({{QStringLiteral("x"), QStringLiteral("x"), 0, true}});
        std::unique_ptr<RawPeer> client = serve_a_client();
        QVERIFY(client);
        QList<int> stopped;
        connect(answers.get(), &AutoAnswers::rule_stopped, this,
                [&](int rule) { stopped << rule; });
        std::atomic<bool> stop{false};
        std::thread echo([&] {
            QDeadlineTimer deadline(20000);
            while (!stop && !deadline.hasExpired()) {
                const QByteArray got = client->recv_exactly(1, 20);
                if (!got.isEmpty())
                    client->send(got);
            }
        });
        client->send("x");
        QTRY_COMPARE_WITH_TIMEOUT(stopped, QList<int>{0}, 10000);
        stop = true;
        echo.join();
        QCOMPARE(answers->rules().fired(0), tandrel::AnswerRules::LOOP_ECHOES);
        QVERIFY(answers->rules().stopped(0));
    }
};

QTEST_GUILESS_MAIN(TestAutoAnswers)
#include "tst_autoanswers.moc"
