// The session without a widget, against real peers on 127.0.0.1: its flows (Connect, Send,
// Disconnect, close), what an operator may ask while one of them runs, what it says of the
// device side, and the transcript of what went each way.

#include "loopback.h"
#include "rawpeer.h"

#include "session/capturefile.h"
#include "session/devicereadprocess.h"
#include "session/session.h"
#include "tessary/constants.h"
#include "tessary/createconnections.h"
#include "tessary/error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using loopback::RawListener;
using loopback::RawPeer;
using tandrel::Direction;
using tandrel::SendReport;
using tandrel::SendVerdict;
using tandrel::Session;
using tandrel::SessionSettings;
using tandrel::TranscriptEntries;
using State = Session::State;

Q_DECLARE_METATYPE(Session::State)

namespace {

// The names of this process's threads (as the platform keeps them: 15 characters).
QStringList thread_names()
{
    QStringList names;
    for (const QString &task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

int thread_count()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

QString on_loopback(int port) { return QStringLiteral("127.0.0.1:%1").arg(port); }

SessionSettings tcp_client(int port, const QString &eol = QStringLiteral("\r"))
{
    return {QString::fromLatin1(tessary::TCPC), on_loopback(port), std::nullopt, eol};
}

SessionSettings tcp_server(int port)
{
    return {QString::fromLatin1(tessary::TCPS), std::nullopt, on_loopback(port),
            QStringLiteral("\n")};
}

int free_tcp_port() { return loopback::free_port(tessary::Socket::Type::Tcp); }

// What the peer receives while this thread goes on processing events (a repeat's timer runs
// here): n bytes, or what came within timeout_ms.
QByteArray receive(RawPeer &peer, int n, int timeout_ms = 5000)
{
    QByteArray got;
    QDeadlineTimer deadline(timeout_ms);
    while (got.size() < n && !deadline.hasExpired()) {
        got += peer.recv_exactly(n - got.size(), 5);
        QTest::qWait(5);
    }
    return got;
}

// Processes events until done() holds or the deadline passes; true when done.
template <typename Condition>
bool wait_for(Condition done, int timeout_ms = 5000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Session> session;
    QList<std::exception_ptr> failures;
    QList<std::exception_ptr> set_up_failed;
    QList<SendReport> reports;
    TranscriptEntries transcript;
    int closed = 0;
    int threads_before = 0;

    // Until no Disconnect or close runs and no request waits (a Connect that gets no answer
    // and a send that waits for a client may go on).
    bool settle(int timeout_ms = 3000)
    {
        return wait_for(
            [this] {
                return session->state() != State::Disconnecting && !session->request_waiting();
            },
            timeout_ms);
    }

    bool open(const SessionSettings &settings)
    {
        session->connect_to(settings);
        return wait_for([this] { return session->state() != State::Connecting; }, 10000)
            && session->state() == State::Connected;
    }

    QByteArray sent_bytes(Direction direction) const
    {
        QByteArray all;
        for (const tandrel::TranscriptEntry &entry : transcript)
            if (entry.direction == direction)
                all += entry.bytes;
        return all;
    }

    // Runs the requests named in sequence ("close", "disconnect", "connect") one after the other.
    void ask(const QString &sequence, const SessionSettings &settings)
    {
        for (const QString &request : sequence.split(QLatin1Char(','))) {
            if (request == QLatin1String("close"))
                session->close();
            else if (request == QLatin1String("disconnect"))
                session->disconnect_from();
            else
                session->connect_to(settings);
        }
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Session::State>();
        threads_before = thread_count();
    }

    void init()
    {
        session = std::make_unique<Session>();
        failures.clear();
        set_up_failed.clear();
        reports.clear();
        transcript.clear();
        closed = 0;
        connect(session.get(), &Session::failed, this,
                [this](std::exception_ptr failure) { failures << failure; });
        connect(session.get(), &Session::set_up_failed, this,
                [this](std::exception_ptr failure) { set_up_failed << failure; });
        connect(session.get(), &Session::send_finished, this,
                [this](const SendReport &report) { reports << report; });
        connect(session.get(), &Session::transcript_appended, this,
                [this](const TranscriptEntries &entries) { transcript += entries; });
        connect(session.get(), &Session::closed, this, [this] { ++closed; });
    }

    // Every test ends with a close that leaves no thread behind.
    void cleanup()
    {
        session->close();
        QTRY_COMPARE(session->state(), State::Closed);
        QCOMPARE(closed, 1);
        session.reset();
        QTRY_COMPARE_WITH_TIMEOUT(thread_count(), threads_before, 10000);
    }

    void connects_sends_receives_and_disconnects()
    {
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port(), QStringLiteral("\r\n"))));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        QVERIFY(session->connection());
        QVERIFY(session->read_device());

        session->send_text(QStringLiteral("abc"));
        QCOMPARE(peer->recv_exactly(5), QByteArray("abc\r\n"));
        QTRY_COMPARE(reports.size(), 1);
        QCOMPARE(reports[0].verdict, SendVerdict::Sent);
        QCOMPARE(reports[0].size, 5);

        peer->send("ok\r\n");
        QTRY_COMPARE(sent_bytes(Direction::Received), QByteArray("ok\r\n"));
        QCOMPARE(transcript.size(), 2);
        QCOMPARE(transcript[0].direction, Direction::Sent);
        QCOMPARE(transcript[0].bytes, QByteArray("abc\r\n"));
        QCOMPARE(transcript[1].text, std::optional<QString>(QStringLiteral("ok\r\n")));
        QVERIFY(transcript[0].time_ms <= transcript[1].time_ms);
        QCOMPARE(session->counters().received, 4u);
        QCOMPARE(session->counters().sent, 5u);

        session->disconnect_from();
        QCOMPARE(session->state(), State::Idle);
        QVERIFY(!session->connection());
        QVERIFY(!session->read_device());
        QCOMPARE(peer->recv_exactly(1), QByteArray()); // the connection is closed
        QVERIFY(failures.isEmpty());
    }

    // Close, Disconnect and Connect in each order while a Connect, a Send and a Disconnect run:
    // the session ends where the last request says, promptly, and after a close nothing
    // starts again.
    void requests_during_a_flow_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("requests");
        QTest::addColumn<State>("ends");
        const QList<std::pair<QString, State>> sequences = {
            {"close", State::Closed},
            {"disconnect", State::Idle},
            {"connect", State::Connected},
            {"disconnect,connect", State::Connected},
            {"close,connect", State::Closed},
            {"connect,close", State::Closed},
            {"connect,disconnect", State::Idle},
        };
        for (const char *flow : {"connect", "send", "disconnect"}) {
            for (const auto &[requests, ends] : sequences) {
                // A Connect that gets no answer is still setting up when the test looks.
                const State during_connect = ends == State::Connected ? State::Connecting : ends;
                QTest::addRow("%s: %s", flow, qPrintable(requests))
                    << QString::fromLatin1(flow) << requests
                    << (QLatin1String(flow) == QLatin1String("connect") ? during_connect : ends);
            }
        }
    }

    void requests_during_a_flow()
    {
        QFETCH(QString, flow);
        QFETCH(QString, requests);
        QFETCH(State, ends);
        std::unique_ptr<loopback::SilentListener> silent;
        SessionSettings settings;
        if (flow == QLatin1String("connect")) {
            silent = std::make_unique<loopback::SilentListener>();
            settings = tcp_client(silent->port());
            session->connect_to(settings);
            QCOMPARE(session->state(), State::Connecting);
            ask(requests, settings);
        } else {
            settings = tcp_server(free_tcp_port());
            QVERIFY(open(settings));
        }
        if (flow == QLatin1String("send")) {
            session->send_text(QStringLiteral("waits for a client"));
            QVERIFY(session->sending());
            ask(requests, settings);
        }
        if (flow == QLatin1String("disconnect")) {
            // Met inside the Disconnect, while it ends the connection and processes events.
            auto seen = std::make_shared<QList<State>>();
            QTimer::singleShot(0, session.get(), [this, seen, requests, settings] {
                *seen << session->state();
                ask(requests, settings);
            });
            session->disconnect_from();
            QCOMPARE(*seen, QList<State>{State::Disconnecting});
        }

        QElapsedTimer timer;
        timer.start();
        QVERIFY(settle());
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
        if (ends == State::Connected)
            QTRY_VERIFY(session->state() != State::Connecting);
        QCOMPARE(session->state(), ends);
        QCOMPARE(closed, ends == State::Closed ? 1 : 0);
        QCOMPARE(session->wants_connection(),
                 ends == State::Connected || ends == State::Connecting);
        QVERIFY(failures.isEmpty());
        if (flow == QLatin1String("send") && requests == QLatin1String("connect"))
            QVERIFY(reports.isEmpty()); // still waiting for its client
        else if (flow == QLatin1String("send"))
            QTRY_COMPARE(reports.value(0).verdict, SendVerdict::Cancelled);
        if (ends == State::Closed && !settings.local.value_or(QString()).isEmpty()) {
            // After a close no set-up starts: the server's port stays free.
            const int port = settings.local->section(QLatin1Char(':'), 1).toInt();
            QTest::qWait(300);
            QVERIFY(!loopback::listening(port));
        }
    }

    // A Disconnect right after a send, before the send worker has picked it up, gives it up and
    // ends at once (there is no send under way to wait for).
    void disconnect_right_after_a_send()
    {
        const SessionSettings settings = tcp_server(free_tcp_port());
        for (int round = 0; round < 20; ++round) {
            QVERIFY(open(settings));
            session->send_text(QStringLiteral("never"));
            session->disconnect_from();
            QVERIFY2(settle(1000), qPrintable(QString::number(round)));
            QCOMPARE(session->state(), State::Idle);
            QTRY_COMPARE(reports.value(round).verdict, SendVerdict::Cancelled);
        }
    }

    // A Connect that comes while Disconnect gives up a set-up that has just built its
    // connection (its end not yet seen) waits for the Disconnect and then runs.
    void connect_during_the_disconnect_of_a_finished_set_up_runs()
    {
        RawListener listener;
        const SessionSettings settings = tcp_client(listener.port());
        session->connect_to(settings);
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        // The set-up's thread has ended, its receive worker runs; no event processed yet.
        QVERIFY(loopback::wait_until(
            [] { return !thread_names().contains(QStringLiteral("FlowThread")); }));
        QCOMPARE(session->state(), State::Connecting);
        auto seen = std::make_shared<QList<State>>();
        QTimer::singleShot(0, session.get(), [this, seen, settings] {
            *seen << session->state();
            session->connect_to(settings);
        });
        session->disconnect_from();
        QCOMPARE(*seen, QList<State>{State::Disconnecting});
        QCOMPARE(peer->recv_exactly(1), QByteArray()); // the late connection was ended
        QVERIFY(session->wants_connection());
        QVERIFY(settle());
        QTRY_COMPARE(session->state(), State::Connected);
        QVERIFY(listener.accept());
    }

    void set_up_failures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("kind");
        const QString refused = on_loopback(free_tcp_port());
        QTest::newRow("refused") << "tcpc" << refused << "refused";
        QTest::newRow("no port") << "tcpc"
                                 << "127.0.0.1:"
                                 << "setup";
        QTest::newRow("port 0") << "tcpc"
                                << "127.0.0.1:0"
                                << "setup";
    }

    void set_up_failures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, remote);
        QFETCH(QString, kind);
        const std::optional<QString> endpoint =
            remote.endsWith(QLatin1Char(':')) ? std::nullopt : std::optional<QString>(remote);
        session->connect_to({mode, endpoint, std::nullopt, QStringLiteral("\r")});
        QTRY_COMPARE(session->state(), State::FailedConnect);
        QCOMPARE(set_up_failed.size(), 1);
        try {
            std::rethrow_exception(set_up_failed[0]);
        } catch (const tessary::ConnectionRefusedError &) {
            QCOMPARE(kind, QStringLiteral("refused"));
        } catch (const tessary::SetupError &e) {
            QCOMPARE(kind, QStringLiteral("setup"));
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("Error: no valid ip address or port number"));
        }
        QVERIFY(session->wants_connection()); // the connected look until Disconnect
        session->send_text(QStringLiteral("x"));
        QCOMPARE(reports.value(0).verdict, SendVerdict::NotConnected);
        session->disconnect_from();
        QCOMPARE(session->state(), State::Idle);
        QVERIFY(failures.isEmpty());
    }

    // Sends that cannot go out are told at once.
    void sends_refused_at_once()
    {
        session->send_text(QStringLiteral("idle"));
        QCOMPARE(reports.value(0).verdict, SendVerdict::NotConnected);
        loopback::SilentListener silent;
        session->connect_to(tcp_client(silent.port()));
        session->send_text(QStringLiteral("early"));
        QCOMPARE(reports.value(1).verdict, SendVerdict::StillConnecting);
        session->disconnect_from();

        // A server with no client: the sends queue up behind the one that waits, up to a bound.
        QVERIFY(open(tcp_server(free_tcp_port())));
        for (int i = 0; i <= tandrel::SendWorker::MAX_QUEUED + 1; ++i)
            session->send_text(QStringLiteral("queued"));
        QTRY_VERIFY(!reports.isEmpty() && reports.last().verdict == SendVerdict::QueueFull);
        session->disconnect_from();
        QTRY_VERIFY(!session->sending());
        QVERIFY(failures.isEmpty());
    }

    // A repeat reaches the device as many times as asked, and stops: at its count, at Stop, at
    // a send that fails, and with the connection. Counts, not times, are checked.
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
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port(), QStringLiteral("\n"))));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        QList<tandrel::RepeatStatus> statuses;
        connect(session.get(), &Session::repeat_changed, this,
                [&](const tandrel::RepeatStatus &status) { statuses << status; });
        tandrel::RepeatRequest request;
        request.text = QStringLiteral("poll");
        request.interval = std::chrono::milliseconds(20);
        if (ending == QLatin1String("count"))
            request.count = 5;
        session->start_repeat(request);
        QVERIFY(session->repeat_status().running);
        QCOMPARE(receive(*peer, 15), QByteArray("poll\npoll\npoll\n"));
        if (ending == QLatin1String("count")) {
            QTRY_VERIFY(!session->repeat_status().running);
            QCOMPARE(session->repeat_status().sent, 5);
            QCOMPARE(receive(*peer, 10), QByteArray("poll\npoll\n"));
            QCOMPARE(receive(*peer, 1, 300), QByteArray()); // no sixth
        } else if (ending == QLatin1String("stop")) {
            session->stop_repeat();
            QVERIFY(!session->repeat_status().running);
            QTRY_VERIFY(!session->sending());
            const int sent = session->repeat_status().sent;
            const QByteArray rest = receive(*peer, 5 * 100, 300);
            QCOMPARE(rest.count('\n') + 3, sent);
        } else if (ending == QLatin1String("reset")) {
            peer->reset();
            QTRY_VERIFY_WITH_TIMEOUT(!session->repeat_status().running, 5000);
            QVERIFY(session->repeat_status().stopped_by == SendVerdict::DeviceReset
                    || session->repeat_status().stopped_by == SendVerdict::Lost);
            session->disconnect_from(); // the reset is reported here
            QCOMPARE(failures.size(), 1);
            failures.clear();
        } else {
            session->disconnect_from();
            QVERIFY(!session->repeat_status().running);
            QCOMPARE(session->repeat_status().stopped_by, SendVerdict::NotConnected);
        }
        QVERIFY(!statuses.isEmpty() && !statuses.last().running);
        QVERIFY(failures.isEmpty());
    }

    // A capture holds both directions in order, every byte; a capture that cannot be written
    // stops with the reason, and nothing else is lost.
    void captures_both_directions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("capture.log"));
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port(), QStringLiteral("\r\n"))));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QString error;
        QVERIFY2(session->start_capture(path, &error), qPrintable(error));
        session->send_text(QStringLiteral("PING"));
        QCOMPARE(peer->recv_exactly(6), QByteArray("PING\r\n"));
        peer->send(QByteArray("PONG\x00\xFF\r\n", 8));
        QTRY_COMPARE(sent_bytes(Direction::Received).size(), 8);
        session->stop_capture();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const tandrel::CaptureReading reading = tandrel::read_capture(file.readAll());
        QCOMPARE(reading.error, QString());
        QCOMPARE(reading.entries.size(), 2);
        QCOMPARE(reading.entries[0].direction, Direction::Sent);
        QCOMPARE(reading.entries[0].bytes, QByteArray("PING\r\n"));
        QCOMPARE(reading.entries[1].bytes, QByteArray("PONG\x00\xFF\r\n", 8));
        QCOMPARE(reading.entries[1].time_ms, transcript[1].time_ms);

        QVERIFY(!session->start_capture(dir.filePath(QStringLiteral("no/such/dir/c.log")), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(session->start_capture(QStringLiteral("/dev/full"), &error));
        peer->send("more");
        QTRY_VERIFY(!session->capture_status().running);
        QVERIFY(!session->capture_status().failure.isEmpty());
        QTRY_COMPARE(sent_bytes(Direction::Received).size(), 12); // still received and shown
    }

    // A rule answers a request with its captured group, after its delay; a rule that answers
    // its own reply (an echoing device) is stopped by the loop bound.
    void answers_by_rule()
    {
        const int port = free_tcp_port();
        QVERIFY(open(tcp_server(port)));
        session->set_answer_rules(
            {{QStringLiteral("^PING (\\d+)"), QStringLiteral("PONG \\1\\r\\n"), 0, true},
             {QStringLiteral("^slow"), QStringLiteral("late"), 150, true}});
        QVERIFY(session->answer_rules().problem(0).isEmpty());
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        auto client = RawPeer::connect_to(port);
        QVERIFY(client);
        client->send("PING 42\r\n");
        QCOMPARE(receive(*client, 9), QByteArray("PONG 42\r\n"));
        QCOMPARE(session->answer_rules().fired(0), 1);
        QTRY_VERIFY(!transcript.isEmpty() && transcript.last().direction == Direction::Sent);
        QCOMPARE(transcript.last().origin, tandrel::SendOrigin::Answer);
        client->send("slow");
        QCOMPARE(receive(*client, 4), QByteArray("late"));

        // The device echoes: "x" answers "x", which comes back, and so on.
        session->set_answer_rules({{QStringLiteral("x"), QStringLiteral("x"), 0, true}});
        QList<int> stopped;
        connect(session.get(), &Session::answer_rule_stopped, this,
                [&](int rule) { stopped << rule; });
        std::atomic<bool> stop{false};
        std::thread echo([&] {
            while (!stop) {
                const QByteArray got = client->recv_exactly(1, 20);
                if (!got.isEmpty())
                    client->send(got);
            }
        });
        client->send("x");
        QTRY_COMPARE_WITH_TIMEOUT(stopped, QList<int>{0}, 10000);
        stop = true;
        echo.join();
        QCOMPARE(session->answer_rules().fired(0), tandrel::AnswerRules::LOOP_ECHOES);
        QVERIFY(session->answer_rules().stopped(0));
    }

    // A device that echoes at once: whatever comes back is in the transcript after what was
    // sent, so at every point no more has been received than sent.
    void transcript_keeps_the_order_of_the_wire()
    {
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port(), QStringLiteral("\n"))));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        std::atomic<bool> stop{false};
        std::thread echo([&] {
            while (!stop) {
                const QByteArray got = peer->recv_exactly(1, 50);
                if (!got.isEmpty())
                    peer->send(got);
            }
        });
        QByteArray expected;
        for (int i = 0; i < 40; ++i) {
            const QString text = QStringLiteral("line %1").arg(i);
            session->send_text(text);
            expected += text.toUtf8() + '\n';
        }
        QTRY_COMPARE_WITH_TIMEOUT(sent_bytes(Direction::Received), expected, 10000);
        stop = true;
        echo.join();
        QCOMPARE(sent_bytes(Direction::Sent), expected);
        qint64 balance = 0;
        for (const tandrel::TranscriptEntry &entry : transcript) {
            balance +=
                entry.direction == Direction::Sent ? entry.bytes.size() : -entry.bytes.size();
            QVERIFY2(balance >= 0, "an echo came before what it echoes");
        }
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
