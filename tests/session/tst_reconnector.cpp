// Reconnecting beside the session, against devices of the test: a TCP device on 127.0.0.1 that
// closes or resets its connection, refuses while it "reboots" and comes back on the same port;
// a serial device on a pseudo-terminal pair that goes away and comes back under its path, or,
// by its serial number, under another; Reconnect asked for; and the operator's Disconnect
// or close ending the attempts.

#include "ptypair.h"
#include "sessionflow.h"

#include "session/reconnector.h"
#include "session/session.h"
#include "tessary/portidentity.h"

#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

using loopback::RawListener;
using loopback::RawPeer;
using ptypair::DeviceEnd;
using ptypair::PtyPair;
using sessionflow::RecordedSession;
using sessionflow::tcp_client;
using sessionflow::wait_for;
using tandrel::Direction;
using tandrel::PeerStatus;
using tandrel::Reconnector;
using tandrel::ReconnectStatus;
using tandrel::Session;
using tandrel::SessionSettings;
using Phase = ReconnectStatus::Phase;
using State = Session::State;

namespace {

// The next connection to the listener, while the test's thread goes on processing events (the
// session and the reconnector run on it).
std::unique_ptr<RawPeer> accept_soon(RawListener &listener, int timeout_ms = 10000)
{
    return loopback::accept_while(
        listener, [](auto done, int limit) { return wait_for(done, limit); }, timeout_ms);
}

SessionSettings serial(const QString &port)
{
    SessionSettings settings;
    settings.serial = tessary::SerialSettings();
    settings.serial->port = port;
    settings.eol = QStringLiteral("\n");
    return settings;
}

// The session and the reconnector beside it, with what they said.
struct Bench {
    Bench()
    {
        QObject::connect(&reconnector, &Reconnector::changed, &context,
                         [this](const ReconnectStatus &status) { statuses.push_back(status); });
        QObject::connect(&reconnector, &Reconnector::reconnected, &context,
                         [this](int attempt) { reconnected << attempt; });
        QObject::connect(session(), &Session::failed, &context,
                         [this] { failures_while_ending << reconnector.ends_connection(); });
        QObject::connect(session(), &Session::set_up_failed, &context,
                         [this] { ++set_up_failures; });
    }

    Session *session() const { return recorded.session.get(); }

    // The attempts that waited, each with its delay.
    std::vector<std::pair<int, int>> waits() const
    {
        std::vector<std::pair<int, int>> found;
        for (const ReconnectStatus &status : statuses)
            if (status.phase == Phase::Waiting)
                found.emplace_back(status.attempt, status.delay_ms);
        return found;
    }

    RecordedSession recorded;
    Reconnector reconnector{*recorded.session};
    QObject context;
    std::vector<ReconnectStatus> statuses;
    QList<int> reconnected;
    QList<bool> failures_while_ending;
    int set_up_failures = 0;
};

} // namespace

class TestReconnector : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QThreadPool::globalInstance()->setExpiryTimeout(0); }

    // The device ends its connection (closed or reset) and reboots: it refuses twice, then
    // listens again on its port. The session is connected again with the same settings, with
    // the waits doubling; the transcript and counters carry on across, the notes mark the
    // end and the reconnect, and the failure ending the connection raises is not news.
    void device_reboots_and_comes_back_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("closed") << false;
        QTest::newRow("reset") << true;
    }

    void device_reboots_and_comes_back()
    {
        QFETCH(bool, reset);
        Bench bench;
        bench.reconnector.set_automatic(true);
        auto listener = std::make_unique<RawListener>();
        const int port = listener->port();
        QVERIFY(sessionflow::open(*bench.session(), tcp_client(port, QStringLiteral("\n"))));
        std::unique_ptr<RawPeer> peer = accept_soon(*listener);
        QVERIFY(peer);
        peer->send("booting\n");
        QTRY_COMPARE(bench.recorded.bytes(Direction::Received), QByteArray("booting\n"));

        listener.reset(); // rebooting: nothing listens, connects are refused
        reset ? peer->reset() : peer->close_orderly();
        QTRY_COMPARE_WITH_TIMEOUT(bench.set_up_failures, 2, 10000);
        QCOMPARE(bench.session()->state(), State::Idle);
        QTRY_COMPARE(bench.reconnector.status().phase, Phase::Waiting);
        QCOMPARE(bench.reconnector.status().attempt, 3);
        QVERIFY2(bench.reconnector.status().last_failure.contains(QStringLiteral("refused")),
                 qPrintable(bench.reconnector.status().last_failure));

        listener = std::make_unique<RawListener>(port); // back, where it was
        peer = accept_soon(*listener);
        QVERIFY(peer);
        QTRY_COMPARE(bench.session()->state(), State::Connected);
        QTRY_COMPARE(bench.reconnected, QList<int>{3});
        QCOMPARE(bench.reconnector.status().phase, Phase::Off);

        // The first wait counts from the device's end; then 1 s and 2 s.
        const std::vector<std::pair<int, int>> waits = bench.waits();
        QCOMPARE(int(waits.size()), 3);
        QCOMPARE(waits[0].first, 1);
        QVERIFY(waits[0].second <= Reconnector::FIRST_DELAY_MS);
        QCOMPARE(waits[1], std::make_pair(2, 1000));
        QCOMPARE(waits[2], std::make_pair(3, 2000));

        bench.session()->send_text(QStringLiteral("again"));
        QCOMPARE(peer->recv_exactly(6), QByteArray("again\n"));
        peer->send("ready\n");
        QTRY_COMPARE(bench.recorded.bytes(Direction::Received), QByteArray("booting\nready\n"));
        QCOMPARE(bench.session()->counters().received, 14u); // carried on
        // What Save writes holds both lives.
        QByteArray kept;
        QVERIFY(bench.session()->store().snapshot()->read([&kept](const auto &entry) {
            if (entry.direction == Direction::Received)
                kept += entry.bytes;
            return true;
        }));
        QCOMPARE(kept, QByteArray("booting\nready\n"));

        const QString where = QStringLiteral("connected: TCP Client to 127.0.0.1:%1").arg(port);
        QTRY_COMPARE(bench.recorded.notes.size(), 5);
        QCOMPARE(bench.recorded.notes[0], where);
        QVERIFY2(bench.recorded.notes[1].startsWith(reset ? QStringLiteral("reset by the device")
                                                          : QStringLiteral("closed by the device")),
                 qPrintable(bench.recorded.notes[1]));
        QCOMPARE(bench.recorded.notes[2], QStringLiteral("disconnected"));
        QCOMPARE(bench.recorded.notes[3], where);
        QVERIFY2(QRegularExpression(QStringLiteral("^reconnected: attempt 3, \\d+\\.\\d s after "
                                                   "the end$"))
                     .match(bench.recorded.notes[4])
                     .hasMatch(),
                 qPrintable(bench.recorded.notes[4]));
        // A reset is stored and raised when the connection ends: while it ends for the reconnect.
        QCOMPARE(bench.failures_while_ending, reset ? QList<bool>{true} : QList<bool>{});

        bench.session()->close();
        QTRY_COMPARE(bench.session()->state(), State::Closed);
    }

    // What the device sent just before it closed is all in the transcript before the
    // connection is let go.
    void last_words_before_the_end_are_kept()
    {
        Bench bench;
        bench.reconnector.set_automatic(true);
        RawListener listener;
        QVERIFY(sessionflow::open(*bench.session(), tcp_client(listener.port())));
        std::unique_ptr<RawPeer> peer = accept_soon(listener);
        QVERIFY(peer);
        QByteArray words;
        for (int line = 0; line < 2000; ++line)
            words += "last words " + QByteArray::number(line) + '\n';
        peer->send(words);
        peer->close_orderly();
        peer = accept_soon(listener);
        QVERIFY(peer);
        QTRY_COMPARE(bench.session()->state(), State::Connected);
        QCOMPARE(bench.recorded.bytes(Direction::Received), words);
        bench.session()->close();
        QTRY_COMPARE(bench.session()->state(), State::Closed);
    }

    // Disconnect while an attempt waits, or the session's close: no more attempts, even once
    // the device is back; the transcript says so.
    void the_operator_ends_the_attempts_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("Disconnect") << false;
        QTest::newRow("close") << true;
    }

    void the_operator_ends_the_attempts()
    {
        QFETCH(bool, close);
        Bench bench;
        bench.reconnector.set_automatic(true);
        auto listener = std::make_unique<RawListener>();
        const int port = listener->port();
        QVERIFY(sessionflow::open(*bench.session(), tcp_client(port)));
        std::unique_ptr<RawPeer> peer = accept_soon(*listener);
        QVERIFY(peer);
        listener.reset();
        peer->close_orderly();
        QTRY_COMPARE_WITH_TIMEOUT(bench.set_up_failures, 1, 5000);
        QTRY_COMPARE(bench.reconnector.status().phase, Phase::Waiting);

        if (close) {
            bench.session()->close();
            QTRY_COMPARE(bench.session()->state(), State::Closed);
        } else {
            bench.reconnector.stop();
            bench.session()->disconnect_from();
            QCOMPARE(bench.recorded.notes.last(),
                     QStringLiteral("reconnecting given up after 1 attempts"));
        }
        QCOMPARE(bench.reconnector.status().phase, Phase::Off);
        QVERIFY(!bench.reconnector.can_reconnect());
        listener = std::make_unique<RawListener>(port);
        QVERIFY(!accept_soon(*listener, Reconnector::delay_before(2) + 500));
        QCOMPARE(bench.set_up_failures, 1);
        QVERIFY(bench.reconnected.isEmpty());
        if (!close) {
            QCOMPARE(bench.session()->state(), State::Idle);
            bench.session()->close();
        }
    }

    // Reconnect asked for: Disconnect and Connect in one step, the transcript carried on.
    // Without automatic reconnects, a Connect that fails is the operator's to see, once.
    void reconnect_on_request()
    {
        Bench bench;
        RawListener listener;
        QVERIFY(!bench.reconnector.can_reconnect());
        QVERIFY(sessionflow::open(*bench.session(), tcp_client(listener.port())));
        std::unique_ptr<RawPeer> first = accept_soon(listener);
        QVERIFY(first);
        QVERIFY(bench.reconnector.can_reconnect());
        first->send("one\n");
        QTRY_COMPARE(bench.recorded.bytes(Direction::Received), QByteArray("one\n"));

        bench.reconnector.reconnect();
        std::unique_ptr<RawPeer> second = accept_soon(listener);
        QVERIFY(second);
        QCOMPARE(first->recv_exactly(1, 2000), QByteArray()); // the first connection ended
        QTRY_COMPARE(bench.session()->state(), State::Connected);
        QCOMPARE(bench.reconnected, QList<int>{0});
        second->send("two\n");
        QTRY_COMPARE(bench.recorded.bytes(Direction::Received), QByteArray("one\ntwo\n"));
        QTRY_COMPARE(bench.recorded.notes.size(), 4);
        QCOMPARE(bench.recorded.notes[1], QStringLiteral("disconnected"));
        QVERIFY(bench.recorded.notes[2].startsWith(QStringLiteral("connected: ")));
        QCOMPARE(bench.recorded.notes[3], QStringLiteral("reconnected on request"));
        bench.session()->close();
        QTRY_COMPARE(bench.session()->state(), State::Closed);
    }

    // A server's client that goes is not the device's end (the next client is awaited), and a
    // UDP connection has none: nothing is reconnected.
    void a_server_is_not_reconnected()
    {
        Bench bench;
        bench.reconnector.set_automatic(true);
        const int port = sessionflow::free_tcp_port();
        QVERIFY(sessionflow::open(*bench.session(), sessionflow::tcp_server(port)));
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        std::unique_ptr<RawPeer> client = RawPeer::connect_to(port);
        QVERIFY(client);
        QTRY_COMPARE(bench.session()->peer_status().link, PeerStatus::Link::Open);
        client->close_orderly();
        QTRY_COMPARE(bench.session()->peer_status().link, PeerStatus::Link::Closed);
        QTest::qWait(Reconnector::FIRST_DELAY_MS + 200);
        QVERIFY(bench.statuses.empty());
        QCOMPARE(bench.session()->state(), State::Connected);
        bench.session()->close();
        QTRY_COMPARE(bench.session()->state(), State::Closed);
    }

    // A USB adapter pulled and put back: the port goes away (its opening fails meanwhile)
    // and comes back under its path, or, found by its serial number, under another name.
    void serial_port_comes_back_data()
    {
        QTest::addColumn<bool>("another_name");
        QTest::newRow("same path") << false;
        QTest::newRow("another name, same serial number") << true;
    }

    void serial_port_comes_back()
    {
        QFETCH(bool, another_name);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        PtyPair elsewhere; // where the adapter comes back under another name
        QVERIFY2(elsewhere.ok(), qPrintable(elsewhere.log()));
        // The platform lists the adapter, with its serial number and USB ids, where it is (the
        // engine asks on its own threads: the lister reads only copies and an atomic).
        std::atomic<bool> moved{false};
        const QString first_port = pair.port();
        const QString other_port = elsewhere.port();
        tessary::set_port_lister([&moved, first_port, other_port] {
            tessary::PortIdentity adapter;
            adapter.location = moved.load() ? other_port : first_port;
            adapter.serial_number = QStringLiteral("A12345");
            adapter.vendor_id = 0x0403;
            adapter.product_id = 0x6001;
            tessary::PortIdentity builtin;
            builtin.location = QStringLiteral("/dev/ttyS0");
            std::vector<tessary::PortIdentity> listed{builtin};
            if (QFileInfo::exists(adapter.location))
                listed.push_back(adapter);
            return listed;
        });
        const auto platform_again = qScopeGuard([] { tessary::set_port_lister({}); });
        Bench bench;
        bench.reconnector.set_automatic(true);
        QVERIFY(sessionflow::open(*bench.session(), serial(pair.port())));
        QTRY_VERIFY(bench.session()->port_status()
                    && bench.session()->port_status()->identity.identifiable());

        pair.pull_out();
        QTRY_COMPARE(bench.session()->peer_status().link, PeerStatus::Link::Reset);
        QTRY_COMPARE_WITH_TIMEOUT(bench.set_up_failures, 1, 5000); // not there yet
        DeviceEnd *device = nullptr;
        std::unique_ptr<DeviceEnd> end;
        if (another_name) {
            moved = true;
            end = std::make_unique<DeviceEnd>(elsewhere.device());
        } else {
            QVERIFY2(pair.come_back(), qPrintable(pair.log()));
            end = std::make_unique<DeviceEnd>(pair.device());
        }
        device = end.get();
        QVERIFY(device->ok());
        QTRY_COMPARE_WITH_TIMEOUT(bench.session()->state(), State::Connected, 10000);
        QCOMPARE(bench.session()->settings().serial->port, another_name ? other_port : first_port);
        bench.session()->send_text(QStringLiteral("hello"));
        QCOMPARE(device->read_bytes(6), QByteArray("hello\n"));
        QVERIFY(device->write("back\n"));
        QTRY_COMPARE(bench.recorded.bytes(Direction::Received), QByteArray("back\n"));
        QVERIFY2(bench.recorded.notes.value(1).startsWith(QStringLiteral("port gone: ")),
                 qPrintable(bench.recorded.notes.join(QLatin1Char('|'))));
        // A port that went away is no failure report's, reconnecting or not.
        QCOMPARE(bench.failures_while_ending, QList<bool>{});
        bench.session()->close();
        QTRY_COMPARE(bench.session()->state(), State::Closed);
    }
};

QTEST_GUILESS_MAIN(TestReconnector)
#include "tst_reconnector.moc"
