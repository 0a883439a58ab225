// A session on a serial port, against a device played on a pseudo-terminal pair: the same
// exchange, framing, transcript and sends as on a network connection; a port that goes away
// ends the connection, told at once; a port that is missing or already open fails at Connect
// with why.

#include "ptypair.h"
#include "sessionflow.h"

#include "session/escapes.h"
#include "session/hexparse.h"
#include "session/session.h"
#include "tessary/error.h"
#include "tessary/serialconnection.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QtTest>

#include <memory>

using ptypair::DeviceEnd;
using ptypair::PingPongDevice;
using ptypair::PtyPair;
using sessionflow::RecordedSession;
using sessionflow::thread_count;
using sessionflow::wait_for;
using tandrel::Direction;
using tandrel::PeerStatus;
using tandrel::SendReport;
using tandrel::SendVerdict;
using tandrel::Session;
using tandrel::SessionSettings;
using State = Session::State;

namespace {

SessionSettings serial(const QString &port, const QString &eol = QStringLiteral("\n"))
{
    SessionSettings settings;
    settings.serial = tessary::SerialSettings();
    settings.serial->port = port;
    settings.eol = eol;
    return settings;
}

// The reason the set-up gave, or nothing when it did not fail with a serial port's failure.
std::optional<tessary::SerialPortError::Reason> reason_of(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const tessary::SerialPortError &e) {
        return e.reason();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

class TestSerialSession : public QObject {
    Q_OBJECT

private:
    int threads_before = 0;

    // The session's Connect, and the failure its set-up gave (null when it connected).
    static std::exception_ptr connect_and_wait(Session &session, const SessionSettings &settings)
    {
        std::exception_ptr failure;
        QObject context;
        connect(&session, &Session::set_up_failed, &context,
                [&failure](std::exception_ptr f) { failure = f; });
        session.connect_to(settings);
        wait_for([&session] { return session.state() != State::Connecting; });
        return failure;
    }

    static void close(Session &session)
    {
        session.close();
        QTRY_COMPARE(session.state(), State::Closed);
    }

private slots:
    void initTestCase()
    {
        // Ports close on the global pool: its idle threads end at once here, so that the count
        // shows only threads left behind.
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        threads_before = thread_count();
    }

    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(thread_count(), threads_before, 10000); }

    // A request and its answer, twice, then Disconnect; the port opens again at once.
    void request_and_answer()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        PingPongDevice device(pair.device());
        QVERIFY(device.ok());
        RecordedSession recorded;
        Session &session = *recorded.session;
        QVERIFY(!connect_and_wait(session, serial(pair.port())));
        QCOMPARE(session.state(), State::Connected);
        QCOMPARE(session.peer_status().link, PeerStatus::Link::Open);

        for (int n = 1; n <= 2; ++n) {
            session.send_text(QStringLiteral("PING %1").arg(n));
            QTRY_VERIFY(recorded.bytes(Direction::Received)
                            .contains("PONG " + QByteArray::number(n) + "\n"));
        }
        QCOMPARE(recorded.bytes(Direction::Sent), QByteArray("PING 1\nPING 2\n"));
        QCOMPARE(recorded.bytes(Direction::Received), QByteArray("PONG 1\nPONG 2\n"));
        QCOMPARE(session.counters().sent, 14u);
        QCOMPARE(session.counters().received, 14u);

        session.disconnect_from();
        QCOMPARE(session.state(), State::Idle);
        QVERIFY(!connect_and_wait(session, serial(pair.port())));
        session.send_text(QStringLiteral("PING 3"));
        QTRY_VERIFY(recorded.bytes(Direction::Received).contains("PONG 3\n"));
        close(session);
    }

    // A device that never pauses is shown line by line as its lines complete, each with its
    // own time, as a network device is.
    void never_pausing_device_shown_as_lines_complete()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        RecordedSession recorded;
        Session &session = *recorded.session;
        QVERIFY(!connect_and_wait(session, serial(pair.port())));

        // A line every 20 ms for 1.5 s, never 0.2 s of silence: without the line hand-over
        // nothing would show before the 2 s bound.
        constexpr int LINES = 75;
        QElapsedTimer clock;
        clock.start();
        int first_shown_after = -1;
        for (int k = 0; k < LINES; ++k) {
            QVERIFY(device.write("reading " + QByteArray::number(k) + "\r\n"));
            QTest::qWait(20);
            if (first_shown_after < 0 && !recorded.bytes(Direction::Received).isEmpty())
                first_shown_after = k;
        }
        QVERIFY2(
            first_shown_after >= 0 && first_shown_after < 30,
            qPrintable(QStringLiteral("first line shown after %1 lines").arg(first_shown_after)));
        QTRY_COMPARE(recorded.bytes(Direction::Received).count('\n'), LINES);
        QByteArray expected;
        for (int k = 0; k < LINES; ++k)
            expected += "reading " + QByteArray::number(k) + "\r\n";
        QCOMPARE(recorded.bytes(Direction::Received), expected);
        // Each line has its own time, in order.
        qint64 previous = 0;
        int lines = 0;
        for (const tandrel::TranscriptEntry &entry : recorded.transcript) {
            for (const std::optional<qint64> &time : tandrel::line_times(entry)) {
                QVERIFY(time && *time >= previous);
                previous = *time;
                ++lines;
            }
        }
        QCOMPARE(lines, LINES);
        close(session);
    }

    // Hex bytes and escapes go out byte for byte, and bytes that are not text come back whole.
    void hex_and_escapes_byte_for_byte()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        RecordedSession recorded;
        Session &session = *recorded.session;
        QVERIFY(!connect_and_wait(session, serial(pair.port(), QStringLiteral("\r\n"))));

        const QByteArray frame = QByteArray::fromHex("0241ff0003");
        session.send_bytes(*tandrel::parse_hex_bytes(QStringLiteral("02 41 FF 00 03")).bytes);
        QCOMPARE(device.read_bytes(frame.size()), frame);
        session.send_text(
            QString::fromUtf8(*tandrel::interpret_escapes(QStringLiteral("A\\tB\\x11\\\\")).bytes));
        QCOMPARE(device.read_bytes(7), QByteArray("A\tB\x11\\\r\n"));
        // XON and XOFF pass through untouched without flow control.
        const QByteArray binary = QByteArray::fromHex("00ff1113fe0d0a");
        QVERIFY(device.write(binary));
        QTRY_COMPARE(recorded.bytes(Direction::Received), binary);
        QVERIFY(!recorded.transcript.last().text); // not UTF-8: shown in hex only
        close(session);
    }

    // The far end goes away (a USB adapter pulled, routine on a bench): the session hears at
    // once that the port went away, ends the connection by itself and says why in its
    // transcript, and reports no failure: nothing is left unhandled. Sends are refused.
    void far_end_goes_away()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device());
        QVERIFY(device.ok());
        RecordedSession recorded;
        Session &session = *recorded.session;
        QList<std::exception_ptr> failures;
        QList<SendReport> reports;
        connect(&session, &Session::failed, this, [&](std::exception_ptr f) { failures << f; });
        connect(&session, &Session::send_finished, this,
                [&](const SendReport &report) { reports << report; });
        QVERIFY(!connect_and_wait(session, serial(pair.port())));
        QVERIFY(device.write("last words\n"));
        QTRY_COMPARE(recorded.bytes(Direction::Received), QByteArray("last words\n"));

        QElapsedTimer clock;
        clock.start();
        pair.kill();
        QTRY_COMPARE(session.peer_status().link, PeerStatus::Link::Reset);
        QVERIFY2(clock.elapsed() < 2000, "the port's end is heard at once");
        QVERIFY2(session.peer_status().message.contains(QLatin1String("the port went away")),
                 qPrintable(session.peer_status().message));
        QTRY_COMPARE(session.state(), State::Idle);
        QCOMPARE(session.peer_status().link, PeerStatus::Link::Reset);
        QVERIFY(failures.isEmpty());
        // Its end is said once, as the port's going: no Disconnect of the operator's.
        QVERIFY2(recorded.notes.last().startsWith(QLatin1String("port gone: ")),
                 qPrintable(recorded.notes.join('\n')));
        QCOMPARE(recorded.notes.filter(QStringLiteral("disconnected")).size(), 0);

        session.send_text(QStringLiteral("anyone?"));
        QTRY_COMPARE(reports.size(), 1);
        QCOMPARE(reports[0].verdict, SendVerdict::NotConnected);

        // Disconnect afterwards is quiet.
        session.disconnect_from();
        QCOMPARE(session.state(), State::Idle);
        QVERIFY(failures.isEmpty());
        close(session);
    }

    // A port that cannot be opened fails at Connect, at once, with why.
    void refused_at_connect_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("words");
        QTest::newRow("missing port") << true << int(tessary::SerialPortError::Reason::NotFound)
                                      << QStringLiteral("no such port");
        QTest::newRow("opened twice")
            << false << int(tessary::SerialPortError::Reason::InUse) << QStringLiteral("in use");
    }
    void refused_at_connect()
    {
        QFETCH(bool, missing);
        QFETCH(int, reason);
        QFETCH(QString, words);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        const QString port = missing ? pair.port() + QStringLiteral("-missing") : pair.port();
        Session first;
        if (!missing)
            QVERIFY(!connect_and_wait(first, serial(port)));

        Session session;
        QElapsedTimer clock;
        clock.start();
        const std::exception_ptr failure = connect_and_wait(session, serial(port));
        QVERIFY2(clock.elapsed() < 1000, "refused at once");
        QCOMPARE(session.state(), State::FailedConnect);
        QVERIFY(failure);
        QCOMPARE(reason_of(failure), std::optional(tessary::SerialPortError::Reason(reason)));
        QVERIFY2(QString::fromStdString(tessary::failure_message(failure)).contains(words),
                 tessary::failure_message(failure).c_str());
        close(session);
        close(first);
    }

    // A write to a device that takes nothing waits for room as long as bytes go, then gives up
    // and says how much went; cancelled, it ends at once.
    void write_to_a_device_that_takes_nothing()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        DeviceEnd device(pair.device()); // opened, never read
        QVERIFY(device.ok());
        tessary::SerialSettings settings;
        settings.port = pair.port();
        tessary::SerialConnection connection(settings);
        connection.set_stall_limit(std::chrono::milliseconds(300));
        const QByteArray big(4 * 1024 * 1024, 'x');
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(connection.write_raw(big), tessary::SendOutcome::Stalled);
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(connection.last_sent_count() > 0 && connection.last_sent_count() < big.size());
        const qint64 went = connection.last_sent_count();
        QCOMPARE(device.read_bytes(int(went), 5000).size(), int(went));

        std::thread cancel([&connection] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            connection.cancel_writes();
        });
        connection.set_stall_limit(std::chrono::milliseconds(10000));
        clock.restart();
        QCOMPARE(connection.write_raw(big), tessary::SendOutcome::Cancelled);
        QVERIFY(clock.elapsed() < 3000);
        cancel.join();
        QVERIFY(!connection.end_connection_quietly());
    }
};

QTEST_GUILESS_MAIN(TestSerialSession)
#include "tst_serial_session.moc"
