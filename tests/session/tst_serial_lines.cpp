// A serial port's control lines through a session: DTR and RTS as asked at open, set, pulsed
// and a break sent in order with the sends around them, cut short by a Disconnect; the lines
// the device drives followed as they change; a port without lines said so once; the rate the
// driver set said when it is not the one asked for. The data goes through a pseudo-terminal
// pair; the lines through the test's fake of the port's control (fakelines.h).

#include "fakelines.h"
#include "ptypair.h"
#include "sessionflow.h"

#include "session/linestatewatcher.h"
#include "session/session.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QtTest>

#include <thread>

using fakelines::FakeLines;
using fakelines::FakeLinesScope;
using ptypair::DeviceEnd;
using ptypair::PingPongDevice;
using ptypair::PtyPair;
using ptypair::TimedDevice;
using sessionflow::RecordedSession;
using sessionflow::wait_for;
using tandrel::ControlReport;
using tandrel::ControlVerdict;
using tandrel::Direction;
using tandrel::Session;
using tandrel::SessionSettings;
using tessary::ControlLine;
using tessary::LineAction;
using tessary::SerialSettings;
using State = Session::State;
using namespace std::chrono_literals;

namespace {

SessionSettings serial(const QString &port)
{
    SessionSettings settings;
    settings.serial = SerialSettings();
    settings.serial->port = port;
    settings.eol = QStringLiteral("\n");
    return settings;
}

LineAction set(ControlLine line, bool on)
{
    LineAction action;
    action.line = line;
    action.on = on;
    return action;
}

LineAction pulse(ControlLine line, std::chrono::milliseconds length)
{
    LineAction action;
    action.kind = LineAction::Kind::Pulse;
    action.line = line;
    action.length = length;
    return action;
}

LineAction send_break(std::chrono::milliseconds length)
{
    LineAction action;
    action.kind = LineAction::Kind::Break;
    action.length = length;
    return action;
}

// A session and what it reported of its line actions, its port and its watcher's lines.
struct Watched {
    Watched()
    {
        QObject::connect(recorded.session.get(), &Session::control_finished,
                         [this](const ControlReport &report) { reports << report; });
        QObject::connect(&watcher, &tandrel::LineStateWatcher::line_event,
                         [this](const QString &text) { events << text; });
        QObject::connect(&watcher, &tandrel::LineStateWatcher::notice,
                         [this](const QString &text) { notices << text; });
    }
    Session &session() { return *recorded.session; }
    bool open(const SessionSettings &settings)
    {
        return sessionflow::open(session(), settings)
            && wait_for([this] { return session().port_status().has_value(); });
    }
    void close()
    {
        session().close();
        QTRY_COMPARE(session().state(), State::Closed);
    }

    RecordedSession recorded;
    tandrel::LineStateWatcher watcher{*recorded.session};
    QList<ControlReport> reports;
    QStringList events;
    QStringList notices;
};

std::optional<qint64> call_time(const FakeLines &lines, const QString &what)
{
    for (const FakeLines::Call &call : lines.calls())
        if (call.what == what)
            return call.at_ms;
    return std::nullopt;
}

} // namespace

class TestSerialLines : public QObject {
    Q_OBJECT

private:
    int threads_before = 0;

private slots:
    void initTestCase()
    {
        QThreadPool::globalInstance()->setExpiryTimeout(0);
        threads_before = sessionflow::thread_count();
    }

    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(sessionflow::thread_count(), threads_before, 10000);
    }

    // DTR and RTS as the dialog or the command line asked, set as soon as the port opens;
    // left alone when asked to; RTS never touched under RTS/CTS, where the driver drives it.
    void lines_at_open_data()
    {
        using Line = SerialSettings::LineAtOpen;
        QTest::addColumn<int>("dtr");
        QTest::addColumn<int>("rts");
        QTest::addColumn<int>("flow");
        QTest::addColumn<QStringList>("done");
        QTest::newRow("as the driver leaves them")
            << int(Line::AsDriver) << int(Line::AsDriver) << int(SerialSettings::Flow::None)
            << QStringList();
        QTest::newRow("DTR off, RTS on")
            << int(Line::Off) << int(Line::On) << int(SerialSettings::Flow::None)
            << QStringList{"DTR off", "RTS on"};
        QTest::newRow("RTS off under RTS/CTS")
            << int(Line::On) << int(Line::Off) << int(SerialSettings::Flow::RtsCts)
            << QStringList{"DTR on"};
    }
    void lines_at_open()
    {
        QFETCH(int, dtr);
        QFETCH(int, rts);
        QFETCH(int, flow);
        QFETCH(QStringList, done);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        Watched watched;
        SessionSettings settings = serial(pair.port());
        settings.serial->dtr = SerialSettings::LineAtOpen(dtr);
        settings.serial->rts = SerialSettings::LineAtOpen(rts);
        settings.serial->flow = SerialSettings::Flow(flow);
        QVERIFY(watched.open(settings));
        QCOMPARE(fake.lines().what_was_done(), done);
        const tessary::PortStatus status = *watched.session().port_status();
        QVERIFY(status.has_lines);
        QCOMPARE(status.lines, fake.lines().lines());
        QCOMPARE(watched.notices, QStringList());
        watched.close();
    }

    // Each action waits for the sends before it and holds back those after it: a line the
    // device samples after a command sees the command first. A pulse flips the line from
    // where it stands for its length; a break holds for its length.
    void actions_in_order_with_sends()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        TimedDevice device(pair.device());
        FakeLinesScope fake;
        // The sender is held at the first action: what follows must wait for it.
        static constexpr qint64 HELD_MS = 600;
        fake.lines().on_call([](const QString &what) {
            if (what == QLatin1String("DTR off"))
                std::this_thread::sleep_for(std::chrono::milliseconds(HELD_MS));
        });
        Watched watched;
        Session &session = watched.session();
        QVERIFY(watched.open(serial(pair.port())));

        session.send_text(QStringLiteral("one"));
        const quint64 first = session.control(set(ControlLine::Dtr, false));
        session.send_text(QStringLiteral("two"));
        session.control(pulse(ControlLine::Rts, 80ms));
        session.control(send_break(50ms));
        session.send_text(QStringLiteral("three"));
        QTRY_COMPARE(watched.reports.size(), 3);
        QTRY_COMPARE(device.bytes(), QByteArray("one\ntwo\nthree\n"));

        QCOMPARE(watched.reports[0].id, first);
        for (const ControlReport &report : watched.reports)
            QCOMPARE(report.verdict, ControlVerdict::Done);
        QCOMPARE(fake.lines().what_was_done(),
                 (QStringList{"DTR off", "RTS off", "RTS on", "break on", "break off"}));
        const qint64 dtr_off = *call_time(fake.lines(), QStringLiteral("DTR off"));
        QVERIFY2(*device.arrival_of("one\n") < dtr_off + HELD_MS / 2, "the send before went first");
        QVERIFY2(*device.arrival_of("two\n") >= dtr_off + HELD_MS, "the send after waited");
        QVERIFY(*device.arrival_of("three\n")
                >= *call_time(fake.lines(), QStringLiteral("break off")));
        const auto calls = fake.lines().calls();
        QVERIFY(*fakelines::gap_ms(calls, QStringLiteral("RTS off"), QStringLiteral("RTS on"))
                >= 80);
        QVERIFY(*fakelines::gap_ms(calls, QStringLiteral("break on"), QStringLiteral("break off"))
                >= 50);
        QVERIFY(!fake.lines().break_on());
        QCOMPARE(watched.events,
                 (QStringList{"DTR off", "RTS pulsed for 80 ms", "break for 50 ms"}));
        // The session follows the lines as the port reports them.
        QTRY_VERIFY(!watched.session().port_status()->lines.dtr);
        watched.close();
    }

    // A pulse starts from where the line stands: off, it goes on for its length.
    void pulse_from_off()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        Watched watched;
        SessionSettings settings = serial(pair.port());
        settings.serial->dtr = SerialSettings::LineAtOpen::Off;
        QVERIFY(watched.open(settings));
        watched.session().control(pulse(ControlLine::Dtr, 30ms));
        QTRY_COMPARE(watched.reports.size(), 1);
        QCOMPARE(fake.lines().what_was_done(), (QStringList{"DTR off", "DTR on", "DTR off"}));
        QVERIFY(!fake.lines().lines().dtr);
        watched.close();
    }

    // A Disconnect during a long pulse or break ends it at once, the line or the break put
    // back before the port closes.
    void disconnect_cuts_a_long_action_short_data()
    {
        QTest::addColumn<bool>("is_break");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("ended");
        QTest::newRow("break") << true << "break on"
                               << "break off";
        QTest::newRow("pulse") << false << "DTR off"
                               << "DTR on";
    }
    void disconnect_cuts_a_long_action_short()
    {
        QFETCH(bool, is_break);
        QFETCH(QString, started);
        QFETCH(QString, ended);
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        Watched watched;
        Session &session = watched.session();
        QVERIFY(watched.open(serial(pair.port())));
        session.control(is_break ? send_break(30000ms) : pulse(ControlLine::Dtr, 30000ms));
        QTRY_VERIFY(fake.lines().what_was_done().contains(started));
        QElapsedTimer clock;
        clock.start();
        session.disconnect_from();
        QTRY_COMPARE(session.state(), State::Idle);
        QVERIFY2(clock.elapsed() < 2000, "given up at once");
        QCOMPARE(fake.lines().what_was_done(), (QStringList{started, ended}));
        QCOMPARE(watched.reports.size(), 1);
        QCOMPARE(watched.reports[0].verdict, ControlVerdict::Cancelled);
        QVERIFY(watched.events.isEmpty());
        watched.close();
    }

    // The lines the device drives are followed as they change, each change told once.
    void device_lines_followed()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        fake.lines().set(&tessary::LineStates::dsr, true);
        Watched watched;
        Session &session = watched.session();
        QList<tessary::PortStatus> changes;
        connect(&session, &Session::port_changed, this,
                [&changes](const tessary::PortStatus &status) { changes << status; });
        QVERIFY(watched.open(serial(pair.port())));
        QVERIFY(session.port_status()->lines.dsr);

        fake.lines().set(&tessary::LineStates::cts, true);
        QTRY_VERIFY(session.port_status()->lines.cts);
        fake.lines().set(&tessary::LineStates::dcd, true);
        fake.lines().set(&tessary::LineStates::dsr, false);
        QTRY_COMPARE(watched.events.size(), 3);
        QCOMPARE(watched.events, (QStringList{"CTS on", "DSR off", "DCD on"}));
        fake.lines().set(&tessary::LineStates::ri, true);
        QTRY_COMPARE(watched.events.size(), 4);
        QCOMPARE(watched.events.last(), QStringLiteral("RI on"));
        // Nothing changes: nothing told.
        const int told = changes.size();
        QTest::qWait(100);
        QCOMPARE(changes.size(), told);
        watched.close();
    }

    // A pseudo-terminal has no modem lines: said once, actions on them refused, and the data
    // goes on as before.
    void port_without_lines()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        PingPongDevice device(pair.device());
        Watched watched;
        Session &session = watched.session();
        QVERIFY(watched.open(serial(pair.port())));
        QVERIFY(!session.port_status()->has_lines);
        QTRY_COMPARE(watched.notices.size(), 1);
        QVERIFY2(watched.notices[0].contains(QStringLiteral("has no control lines")),
                 qPrintable(watched.notices[0]));
        QVERIFY(watched.notices[0].startsWith(pair.port()));

        session.control(set(ControlLine::Dtr, false));
        session.control(pulse(ControlLine::Rts, 10ms));
        session.send_text(QStringLiteral("PING 1"));
        QTRY_COMPARE(watched.reports.size(), 2);
        QCOMPARE(watched.reports[0].verdict, ControlVerdict::NoLines);
        QCOMPARE(watched.reports[1].verdict, ControlVerdict::NoLines);
        QTRY_VERIFY(watched.recorded.bytes(Direction::Received).contains("PONG 1\n"));
        QCOMPARE(watched.notices.size(), 1);
        QVERIFY(watched.events.isEmpty());
        watched.close();
    }

    // A rate the driver does not take exactly is said with the one it set, once.
    void rate_the_driver_set_data()
    {
        QTest::addColumn<int>("told"); // 0: the driver does not tell
        QTest::addColumn<bool>("said");
        QTest::newRow("as asked") << 115200 << false;
        QTest::newRow("another") << 115384 << true;
        QTest::newRow("not told") << 0 << false;
    }
    void rate_the_driver_set()
    {
        QFETCH(int, told);
        QFETCH(bool, said);
        const std::optional<int> set = told ? std::optional<int>(told) : std::nullopt;
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        fake.lines().set_baud(set);
        Watched watched;
        QVERIFY(watched.open(serial(pair.port())));
        QCOMPARE(watched.session().port_status()->baud_set, set);
        QCOMPARE(watched.session().port_status()->rate_differs(), said);
        QCOMPARE(watched.notices.size(), said ? 1 : 0);
        if (said)
            QVERIFY2(watched.notices[0].contains(
                         QStringLiteral("runs at 115384 baud, not at the 115200 asked for")),
                     qPrintable(watched.notices[0]));
        watched.close();
    }

    // Under RTS/CTS the driver drives RTS: an action on it is refused and never reaches the
    // port; DTR is the operator's still.
    void rts_under_rts_cts()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        Watched watched;
        SessionSettings settings = serial(pair.port());
        settings.serial->flow = SerialSettings::Flow::RtsCts;
        QVERIFY(watched.open(settings));
        watched.session().control(set(ControlLine::Rts, false));
        watched.session().control(pulse(ControlLine::Rts, 10ms));
        watched.session().control(set(ControlLine::Dtr, false));
        QTRY_COMPARE(watched.reports.size(), 3);
        QCOMPARE(watched.reports[0].verdict, ControlVerdict::DriverDrives);
        QCOMPARE(watched.reports[1].verdict, ControlVerdict::DriverDrives);
        QCOMPARE(watched.reports[2].verdict, ControlVerdict::Done);
        QCOMPARE(fake.lines().what_was_done(), QStringList{"DTR off"});
        watched.close();
    }

    // Where there is no port to act on, the action is refused at once with why.
    void refused_without_a_port()
    {
        Watched idle;
        idle.session().control(set(ControlLine::Dtr, true));
        QCOMPARE(idle.reports.size(), 1);
        QCOMPARE(idle.reports[0].verdict, ControlVerdict::NotConnected);

        loopback::RawListener listener;
        Watched network;
        QVERIFY(sessionflow::open(network.session(), sessionflow::tcp_client(listener.port())));
        const std::unique_ptr<loopback::RawPeer> peer = listener.accept();
        QVERIFY(!network.session().port_status());
        network.session().control(send_break(10ms));
        QTRY_COMPARE(network.reports.size(), 1);
        QCOMPARE(network.reports[0].verdict, ControlVerdict::NotSerial);
        network.close();
        idle.close();
    }

    // A port that fails to carry an action out has gone: said so, not taken for done.
    void port_gone_on_the_way()
    {
        PtyPair pair;
        QVERIFY2(pair.ok(), qPrintable(pair.log()));
        FakeLinesScope fake;
        Watched watched;
        QVERIFY(watched.open(serial(pair.port())));
        fake.lines().fail();
        watched.session().control(set(ControlLine::Dtr, false));
        QTRY_COMPARE(watched.reports.size(), 1);
        QCOMPARE(watched.reports[0].verdict, ControlVerdict::PortGone);
        QVERIFY(watched.events.isEmpty());
        watched.close();
    }
};

QTEST_GUILESS_MAIN(TestSerialLines)
#include "tst_serial_lines.moc"
