// Repeated sends through a session, against a device on 127.0.0.1: as many as asked, and the
// end of a repeat: at its count, at Stop, at a send that fails, and with the connection.

#include "rawpeer.h"
#include "sessionflow.h"

#include "session/repeater.h"
#include "session/session.h"

#include <QtTest>

#include <memory>

using loopback::RawListener;
using loopback::RawPeer;
using sessionflow::receive;
using tandrel::RepeatStatus;
using tandrel::SendVerdict;
using tandrel::Session;

class TestRepeater : public QObject {
    Q_OBJECT

private slots:
    // Counts, not times, are checked.
    void repeats_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("count reached") << "count";
        QTest::newRow("stopped") << "stop";
        QTest::newRow("device resets") << "reset";
        QTest::newRow("disconnected") << "disconnect";
    }

    void repeats()
    {
        QFETCH(QString, ending);
        Session session;
        tandrel::Repeater repeater(session);
        RawListener listener;
        QVERIFY(sessionflow::open(session, sessionflow::tcp_client(listener.port(), "\n")));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        QList<RepeatStatus> statuses;
        connect(&repeater, &tandrel::Repeater::changed, this,
                [&](const RepeatStatus &status) { statuses << status; });
        tandrel::RepeatRequest request;
        request.bytes = "poll";
        request.interval = std::chrono::milliseconds(20);
        // Only this row sets a bound; the others rely on the default count letting the repeat
        // outlast the three polls read below.
        if (ending == QLatin1String("count"))
            request.count = 5;
        repeater.start(request);
        QVERIFY(repeater.status().running);
        // Each poll is 4 bytes plus the "\n" line ending, so 15 bytes are three sends and every
        // ending meets a repeat under way.
        QCOMPARE(receive(*peer, 15), QByteArray("poll\npoll\npoll\n"));
        if (ending == QLatin1String("count")) {
            QTRY_VERIFY(!repeater.status().running);
            QCOMPARE(repeater.status().sent, 5);
            QVERIFY(repeater.status().completed);
            // Three of the five were read above, which leaves 2 x 5 bytes.
            QCOMPARE(receive(*peer, 10), QByteArray("poll\npoll\n"));
            // 300 ms is fifteen intervals, long enough for a further send to show.
            QCOMPARE(receive(*peer, 1, 300), QByteArray()); // no sixth
        } else if (ending == QLatin1String("stop")) {
            repeater.stop();
            QVERIFY(!repeater.status().running);
            QVERIFY(!repeater.status().completed);
            // A send may still be under way at Stop, so the count is read only once the session
            // has none.
            QTRY_VERIFY(!session.sending());
            const int sent = repeater.status().sent;
            const QByteArray rest = receive(*peer, 5 * 100, 300);
            // The three polls already read are added back: with four sent, one newline remains and
            // 1 + 3 = 4.
            QCOMPARE(rest.count('\n') + 3, sent);
        } else if (ending == QLatin1String("reset")) {
            peer->reset();
            QTRY_VERIFY_WITH_TIMEOUT(!repeater.status().running, 5000);
            // Both verdicts pass: the row fixes that the reset ends the repeat, not which of the
            // two is told.
            QVERIFY(repeater.status().stopped_by == SendVerdict::DeviceReset
                    || repeater.status().stopped_by == SendVerdict::Lost);
        } else {
            session.disconnect_from();
            // Checked without waiting: the repeat must be over when disconnect_from() returns.
            QVERIFY(!repeater.status().running);
            QCOMPARE(repeater.status().stopped_by, SendVerdict::NotConnected);
        }
        QVERIFY(!statuses.isEmpty() && !statuses.last().running);
        session.close();
        QTRY_COMPARE(session.state(), Session::State::Closed);
    }

    // A server's repeat belongs to a client: started with none there, its sends go to the first
    // that comes; once that one has gone the repeat ends, and the next client gets none of it.
    void a_servers_repeat_stays_with_its_client_data()
    {
        QTest::addColumn<bool>("client_first");
        QTest::newRow("started with a client there") << true;
        QTest::newRow("started while waiting for one") << false;
    }

    void a_servers_repeat_stays_with_its_client()
    {
        QFETCH(bool, client_first);
        Session session;
        tandrel::Repeater repeater(session);
        const int port = sessionflow::free_tcp_port();
        QVERIFY(sessionflow::open(session, sessionflow::tcp_server(port)));
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        std::unique_ptr<RawPeer> first;
        if (client_first) {
            first = RawPeer::connect_to(port);
            QTRY_COMPARE(session.peer_status().link, tandrel::PeerStatus::Link::Open);
        }
        tandrel::RepeatRequest request;
        request.bytes = "poll";
        request.interval = std::chrono::milliseconds(20);
        repeater.start(request);
        if (!first)
            first = RawPeer::connect_to(port);
        QVERIFY(first);
        QCOMPARE(receive(*first, 10), QByteArray("poll\npoll\n"));
        // The next client is there at once, while the repeat still runs.
        first->reset();
        const std::unique_ptr<RawPeer> second = RawPeer::connect_to(port);
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(!repeater.status().running, 5000);
        QVERIFY2(repeater.status().stopped_by == SendVerdict::ClientGone
                     || repeater.status().stopped_by == SendVerdict::Lost,
                 qPrintable(QString::number(int(repeater.status().stopped_by))));
        QCOMPARE(receive(*second, 1, 300), QByteArray());
        session.close();
        QTRY_COMPARE(session.state(), Session::State::Closed);
    }

    // A repeat asked for without a connection does not start.
    void refused_unless_connected()
    {
        Session session;
        tandrel::Repeater repeater(session);
        repeater.start({});
        QVERIFY(!repeater.status().running);
    }
};

QTEST_GUILESS_MAIN(TestRepeater)
#include "tst_repeater.moc"
