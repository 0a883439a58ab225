// The session without a widget, against real peers on 127.0.0.1: its flows (Connect, Send,
// Disconnect, close), what an operator (or any face) may ask while one of them runs or from
// inside one of its signals, what it says of the device side, and the transcript of what went
// each way.

#include "linedevice.h"
#include "loopback.h"
#include "rawpeer.h"
#include "sessionflow.h"

#include "session/connectionsetup.h"
#include "session/sendworker.h"
#include "session/session.h"
#include "tessary/error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using loopback::RawListener;
using loopback::RawPeer;
using sessionflow::free_tcp_port;
using sessionflow::on_loopback;
using sessionflow::receive;
using sessionflow::tcp_client;
using sessionflow::tcp_server;
using sessionflow::thread_count;
using sessionflow::wait_for;
using tandrel::Direction;
using tandrel::PeerStatus;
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

} // namespace

class TestSession : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Session> session;
    QList<std::exception_ptr> failures;
    QList<std::exception_ptr> set_up_failed;
    QList<SendReport> reports;
    TranscriptEntries transcript;
    QStringList notes; // the session's own, in order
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

    bool open(const SessionSettings &settings) { return sessionflow::open(*session, settings); }

    QByteArray sent_bytes(Direction direction) const
    {
        return sessionflow::bytes_of(transcript, direction);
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

    // Calls act the first time the named signal comes.
    void make_request_on(const QString &signal, const std::function<void()> &act)
    {
        Session *s = session.get();
        if (signal.startsWith(QLatin1String("state_changed("))) {
            const QString wanted = signal.mid(14).chopped(1);
            connect(s, &Session::state_changed, this, [act, wanted](State state) {
                if (QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(state)))
                    == wanted)
                    act();
            });
        } else if (signal == QLatin1String("requests_changed")) {
            connect(s, &Session::requests_changed, this, act);
        } else if (signal == QLatin1String("peer_changed")) {
            connect(s, &Session::peer_changed, this, act);
        } else if (signal == QLatin1String("counters_changed")) {
            connect(s, &Session::counters_changed, this, act);
        } else if (signal == QLatin1String("transcript_appended")) {
            connect(s, &Session::transcript_appended, this, act);
        } else if (signal == QLatin1String("send_finished")) {
            connect(s, &Session::send_finished, this, act);
        } else if (signal == QLatin1String("failed")) {
            connect(s, &Session::failed, this, act);
        } else if (signal == QLatin1String("set_up_failed")) {
            connect(s, &Session::set_up_failed, this, act);
        } else if (signal == QLatin1String("closed")) {
            connect(s, &Session::closed, this, act);
        } else {
            QFAIL("unknown signal");
        }
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Session::State>();
        // The pool's threads that free what an ended connection left (a flood's queue) go
        // soon after, so that the count of threads tells what the session left behind.
        QThreadPool::globalInstance()->setExpiryTimeout(200);
        threads_before = thread_count();
    }

    void init()
    {
        session = std::make_unique<Session>();
        failures.clear();
        set_up_failed.clear();
        reports.clear();
        transcript.clear();
        notes.clear();
        closed = 0;
        connect(session.get(), &Session::failed, this,
                [this](std::exception_ptr failure) { failures << failure; });
        connect(session.get(), &Session::set_up_failed, this,
                [this](std::exception_ptr failure) { set_up_failed << failure; });
        connect(session.get(), &Session::send_finished, this,
                [this](const SendReport &report) { reports << report; });
        connect(session.get(), &Session::transcript_appended, this,
                [this](const TranscriptEntries &entries) {
                    sessionflow::record(entries, transcript, notes);
                });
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
        QVERIFY(!session->sending());
        QCOMPARE(peer->recv_exactly(1), QByteArray()); // the connection is closed
        QVERIFY(failures.isEmpty());
    }

    // The transcript notes where a connection began and how it ended, after the device's last
    // bytes: closed, reset, or by Disconnect.
    void notes_mark_the_life_of_a_connection_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("note");
        QTest::newRow("closed by the device") << "close"
                                              << "closed by the device";
        QTest::newRow("reset by the device") << "reset"
                                             << "reset by the device: ";
        QTest::newRow("Disconnect") << "disconnect" << QString();
    }

    void notes_mark_the_life_of_a_connection()
    {
        QFETCH(QString, end);
        QFETCH(QString, note);
        QStringList said;
        QObject context;
        connect(session.get(), &Session::transcript_appended, &context,
                [&said](const TranscriptEntries &entries) {
                    for (const tandrel::TranscriptEntry &entry : entries)
                        said << (entry.direction == Direction::Note ? QStringLiteral("* ")
                                                                    : QStringLiteral("< "))
                                + QString::fromUtf8(entry.bytes);
                });
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port(), QStringLiteral("\n"))));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        peer->send("bye\n");
        if (end == QLatin1String("close")) {
            peer->close_orderly(); // the bytes still on their way go before the note
        } else if (end == QLatin1String("reset")) {
            // A reset drops what was read of a burst not yet handed over: let it arrive.
            QTRY_VERIFY(said.contains(QStringLiteral("< bye\n")));
            peer->reset();
        }
        if (!note.isEmpty())
            QTRY_COMPARE(said.size(), 3);
        else
            QTRY_COMPARE(said.size(), 2);
        session->disconnect_from();
        QTRY_COMPARE(session->state(), State::Idle);
        failures.clear(); // a reset is also reported when the connection ends

        QCOMPARE(said.value(0),
                 QStringLiteral("* connected: TCP Client to 127.0.0.1:%1").arg(listener.port()));
        QCOMPARE(said.value(1), QStringLiteral("< bye\n"));
        if (!note.isEmpty())
            QVERIFY2(said.value(2).startsWith("* " + note), qPrintable(said.value(2)));
        QCOMPARE(said.last(), QStringLiteral("* disconnected"));
        QCOMPARE(said.size(), note.isEmpty() ? 3 : 4);
    }

    // Disconnect while the device floods: whatever was taken from the connection reaches the
    // transcript before the note that it was ended (batches still on their way to the session
    // are not left to come after it), and none of it is lost.
    void disconnect_note_comes_after_all_that_was_received()
    {
        TranscriptEntries said; // notes among the rest, in order
        QObject context;
        connect(session.get(), &Session::transcript_appended, &context,
                [&said](const TranscriptEntries &entries) { said += entries; });
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port())));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            QByteArray chunk;
            for (int i = 0; i < 6554; ++i)
                chunk += QByteArray::number(i).rightJustified(9, '0') + '\n';
            QDeadlineTimer deadline(20000);
            while (!stop && !deadline.hasExpired() && peer->send_within(chunk, 2000)) {
            }
        });
        QTRY_VERIFY(session->counters().received > 4 * 1024 * 1024);
        session->disconnect_from();
        QCOMPARE(session->state(), State::Idle);
        const quint64 received = session->counters().received;
        stop = true;
        flood.join();
        QTest::qWait(100); // anything that would still come after the note has come
        QVERIFY(!said.isEmpty());
        QCOMPARE(said.last().direction, Direction::Note);
        QCOMPARE(QString::fromUtf8(said.last().bytes), QStringLiteral("disconnected"));
        QCOMPARE(sent_bytes(Direction::Received).size(), qsizetype(received));
        QCOMPARE(session->counters().received, received);
    }

    // What a face that passes data through asks for (tandrel-cli): several lines in one send,
    // nothing kept for a save, sends that go on after the device has ended its data, and the
    // end of its own data told to the device.
    void passing_data_through()
    {
        RawListener listener;
        SessionSettings settings = tcp_client(listener.port(), QStringLiteral("\n"));
        settings.read_timeout = std::chrono::milliseconds(1);
        settings.keep_transcript = false;
        settings.send_after_device_close = true;
        QVERIFY(open(settings));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);

        session->send_pieces({"one", "", "three"}, tandrel::LineEnding::AsConnected);
        QCOMPARE(peer->recv_exactly(11), QByteArray("one\n\nthree\n"));
        QTRY_COMPARE(reports.size(), 1);
        QCOMPARE(reports[0].size, 11);

        peer->send("x");
        QTRY_COMPARE(sent_bytes(Direction::Received), QByteArray("x"));
        QVERIFY(session->store().snapshot()->empty());

        peer->shutdown_sending();
        QTRY_COMPARE(session->peer_status().link, PeerStatus::Link::Closed);
        session->send_text(QStringLiteral("after"));
        QCOMPARE(peer->recv_exactly(6), QByteArray("after\n"));
        session->end_sending();
        // The end of the data, and nothing after it.
        QCOMPARE(peer->recv_exactly(1, 3000), QByteArray());
        QTRY_COMPARE(reports.size(), 3);
        for (const SendReport &report : reports)
            QCOMPARE(report.verdict, SendVerdict::Sent);
        QVERIFY(failures.isEmpty());
    }

    // "Port unreachable" for a UDP client's datagram is told; the connection stays open.
    void refused_datagram_is_told()
    {
        const int port = loopback::free_port(tessary::Socket::Type::Udp);
        SessionSettings settings;
        settings.mode = tessary::Mode::UdpClient;
        settings.remote = sessionflow::endpoint(on_loopback(port));
        QVERIFY(open(settings));
        QList<tessary::PeerAddress> refused;
        connect(session.get(), &Session::datagram_refused, this,
                [&refused](const tessary::PeerAddress &peer) { refused << peer; });
        session->send_bytes("anyone?");
        QTRY_VERIFY_WITH_TIMEOUT(!refused.isEmpty(), 5000);
        QCOMPARE(refused[0].port, port);
        QCOMPARE(session->state(), State::Connected);
        QCOMPARE(session->peer_status().link, PeerStatus::Link::Open);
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
        if (ends == State::Closed && settings.local.port) {
            // After a close no set-up starts: the server's port stays free.
            const int port = int(*settings.local.port);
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
        SessionSettings settings;
        settings.mode = *tessary::parse_mode(mode);
        settings.remote = tessary::parse_endpoint(remote);
        settings.eol = QStringLiteral("\r");
        session->connect_to(settings);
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

    // A device that sends a line every 100 ms and never pauses, with sends made in between:
    // each line reaches the transcript within about 0.25 s of its end (not in 2 s blocks),
    // with the time its first byte was read; sent and received lines stand in the order of
    // their times, so from one line to the next the time never goes back.
    void streaming_device_lines_in_time_order()
    {
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port(), QStringLiteral("\r"))));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        constexpr int LINES = 20;
        const auto line = [](int k) {
            return QByteArray("line ") + QByteArray::number(k).rightJustified(2, '0') + "\r\n";
        };
        linedevice::LineDevice device(LINES, std::chrono::milliseconds(100), line,
                                      [&peer](const QByteArray &bytes) { peer->send(bytes); });
        // For each received line, how many the device had sent when it reached the transcript.
        QList<int> sent_when_shown;
        QByteArray received;
        QObject context;
        connect(session.get(), &Session::transcript_appended, &context,
                [&](const TranscriptEntries &entries) {
                    for (const tandrel::TranscriptEntry &entry : entries)
                        if (entry.direction == Direction::Received)
                            received += entry.bytes;
                    while (sent_when_shown.size() < received.count('\n'))
                        sent_when_shown << device.sent();
                });
        QVERIFY(wait_for([&] { return device.sent() >= 5; }));
        session->send_text(QStringLiteral("hello"));
        QVERIFY(wait_for([&] { return device.sent() >= 12; }));
        session->send_text(QStringLiteral("again"));
        QVERIFY(wait_for([&] { return received.count('\n') == LINES; }, 8000));
        device.join();

        QByteArray all;
        for (int k = 0; k < LINES; ++k) {
            all += line(k);
            QVERIFY2(sent_when_shown[k] - (k + 1) <= 6,
                     qPrintable(QStringLiteral("line %1 shown after %2 lines were sent")
                                    .arg(k)
                                    .arg(sent_when_shown[k])));
        }
        QCOMPARE(received, all);
        QCOMPARE(sent_bytes(Direction::Sent), QByteArray("hello\ragain\r"));
        // Every line in order of its time; each received line with its own, read when sent.
        int line_number = 0;
        qint64 previous = 0;
        for (const tandrel::TranscriptEntry &entry : transcript) {
            const QVector<std::optional<qint64>> times = tandrel::line_times(entry);
            for (int k = 0; k < times.size(); ++k) {
                QVERIFY2(times[k], "every line has its own time");
                QVERIFY2(*times[k] >= previous, "a line's time goes back");
                previous = *times[k];
                if (entry.direction == Direction::Sent)
                    continue;
                QVERIFY2(*times[k] >= device.sent_at_ms(line_number)
                             && *times[k] < device.sent_at_ms(line_number + 1),
                         qPrintable(QStringLiteral("line %1: %2 ms after it was sent")
                                        .arg(line_number)
                                        .arg(*times[k] - device.sent_at_ms(line_number))));
                ++line_number;
            }
        }
        QCOMPARE(line_number, LINES);
    }

    // An empty datagram is a message of its own in the transcript.
    void empty_datagram_is_an_entry()
    {
        auto device = loopback::bound_udp();
        SessionSettings settings;
        settings.mode = tessary::Mode::UdpClient;
        settings.remote = sessionflow::endpoint(on_loopback(device->local_name().port));
        settings.eol = QStringLiteral("\n");
        QVERIFY(open(settings));
        session->send_text(QStringLiteral("hi"));
        device->set_timeout(5.0);
        const auto [hello, from] = device->recvfrom(64);
        QCOMPARE(hello, QByteArray("hi\n"));
        device->sendto(QByteArray(), from);
        device->sendto("x", from);
        QVERIFY(wait_for([&] { return sent_bytes(Direction::Received) == "x"; }));
        QCOMPARE(transcript.size(), 3);
        QCOMPARE(transcript[1].direction, Direction::Received);
        QVERIFY(transcript[1].bytes.isEmpty());
        QCOMPARE(transcript[1].text, std::optional<QString>(QString()));
        QCOMPARE(session->counters().received, 1u);
    }

    // Any request, from inside any of the session's signals, is safe: it runs after the step
    // that emitted the signal, and the session ends where its requests lead it (a close from
    // anywhere closes it) without an exception, a crash or a thread left behind. Each row makes
    // its request the first time its signal comes, in a run that passes through every state.
    void requests_from_inside_signals_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("request");
        const QStringList signals_seen = {"state_changed(Connecting)",
                                          "state_changed(Connected)",
                                          "state_changed(Disconnecting)",
                                          "state_changed(Idle)",
                                          "requests_changed",
                                          "peer_changed",
                                          "counters_changed",
                                          "transcript_appended",
                                          "send_finished",
                                          "failed",
                                          "set_up_failed",
                                          "closed"};
        for (const QString &signal : signals_seen)
            for (const char *request : {"connect", "disconnect", "close", "send"})
                QTest::addRow("%s: %s", qPrintable(signal), request) << signal << request;
    }

    void requests_from_inside_signals()
    {
        QFETCH(QString, signal);
        QFETCH(QString, request);
        RawListener listener;
        const SessionSettings settings = tcp_client(listener.port(), QStringLiteral("\n"));
        auto asked = std::make_shared<bool>(false);
        const auto ask_once = [this, asked, request, settings] {
            if (std::exchange(*asked, true))
                return;
            if (request == QLatin1String("connect"))
                session->connect_to(settings);
            else if (request == QLatin1String("disconnect"))
                session->disconnect_from();
            else if (request == QLatin1String("close"))
                session->close();
            else
                session->send_text(QStringLiteral("from inside"));
        };
        make_request_on(signal, ask_once);

        if (signal == QLatin1String("set_up_failed"))
            session->connect_to(tcp_client(free_tcp_port()));
        else
            session->connect_to(settings);
        QVERIFY(wait_for([this] { return session->state() != State::Connecting; }, 10000));
        std::unique_ptr<RawPeer> peer;
        if (session->state() == State::Connected)
            peer = listener.accept();
        if (peer && session->state() == State::Connected) {
            session->send_text(QStringLiteral("ping"));
            receive(*peer, 5, 2000);
            peer->send("pong\n");
            wait_for([this] {
                return sent_bytes(Direction::Received) == "pong\n"
                    || session->state() != State::Connected;
            });
            peer->reset();
            wait_for([this] {
                return session->peer_status().link == PeerStatus::Link::Reset
                    || session->state() != State::Connected;
            });
        }
        session->disconnect_from();
        QVERIFY(settle());
        if (*asked && request == QLatin1String("close"))
            QTRY_COMPARE(session->state(), State::Closed); // by the request alone
        session->close();
        QTRY_COMPARE(session->state(), State::Closed);
        QCOMPARE(closed, 1);
        failures.clear(); // the device's reset, reported at the Disconnect
    }

    // Reports and received bytes still queued for the session's thread when the connection
    // ends (the thread was busy) are delivered safely afterwards: the send's report comes, the
    // bytes stay in the transcript.
    void queued_hand_overs_outlive_the_connection()
    {
        for (int round = 0; round < 10; ++round) {
            RawListener listener;
            QVERIFY(open(tcp_client(listener.port(), QStringLiteral("\n"))));
            std::unique_ptr<RawPeer> peer = listener.accept();
            QVERIFY(peer);
            reports.clear();
            transcript.clear();
            peer->send("data");
            session->send_text(QStringLiteral("x"));
            // This thread is busy: the send's report and the received batch queue up for it.
            QCOMPARE(peer->recv_exactly(2), QByteArray("x\n"));
            QVERIFY(loopback::wait_until([this] { return !session->received_everything(); }));
            QThread::msleep(50);
            session->disconnect_from();
            QCOMPARE(session->state(), State::Idle);
            QTRY_COMPARE(reports.size(), 1);
            QCOMPARE(reports[0].verdict, SendVerdict::Sent);
            QCOMPARE(sent_bytes(Direction::Received), QByteArray("data"));
            QVERIFY(failures.isEmpty());
        }
    }

    // A Connect given up just as its set-up has built the connection, against a device that
    // resets at once: the connection is ended quietly, its failure is nobody's to hear.
    void a_given_up_connect_ends_silently()
    {
        auto reported = std::make_shared<std::atomic<int>>(0);
        tessary::set_unhandled_failure_handler([reported](std::exception_ptr) { ++*reported; });
        RawListener listener;
        std::atomic<bool> built{false};
        std::atomic<bool> given_up{false};
        tandrel::testing::before_next_hand_over([&] {
            built = true;
            QDeadlineTimer deadline(5000);
            while (!given_up && !deadline.hasExpired())
                QThread::msleep(1);
            QThread::msleep(100); // the receive worker meets the reset meanwhile
        });
        session->connect_to(tcp_client(listener.port()));
        std::unique_ptr<RawPeer> peer = listener.accept();
        QVERIFY(peer);
        QVERIFY(loopback::wait_until([&] { return built.load(); }));
        tandrel::testing::before_next_hand_over(nullptr);
        peer->reset();
        session->disconnect_from();
        given_up = true;
        QCOMPARE(session->state(), State::Idle);
        QTRY_VERIFY(!thread_names().contains(QStringLiteral("FlowThread")));
        QTest::qWait(50);
        tessary::set_unhandled_failure_handler(nullptr);
        QCOMPARE(reported->load(), 0);
        QVERIFY(failures.isEmpty());
        QVERIFY(set_up_failed.isEmpty());
    }

    // A send that cannot finish says how much of it reached the socket; what went out is
    // counted and is in the transcript.
    void a_send_given_up_part_way_says_how_much()
    {
        RawListener listener;
        QVERIFY(open(tcp_client(listener.port())));
        std::unique_ptr<RawPeer> peer = listener.accept(); // never reads
        QVERIFY(peer);
        const QByteArray big(32 * 1024 * 1024, 'b');
        session->send_bytes(big);
        QVERIFY(wait_for([this] { return session->counters().sent == 0 && session->sending(); }));
        QTest::qWait(100); // the buffers fill; the send waits for room
        session->disconnect_from();
        QTRY_COMPARE(reports.size(), 1);
        QCOMPARE(reports[0].verdict, SendVerdict::Cancelled);
        QCOMPARE(reports[0].size, big.size());
        QVERIFY(reports[0].sent > 0 && reports[0].sent < big.size());
        QCOMPARE(qint64(session->counters().sent), reports[0].sent);
        QCOMPARE(sent_bytes(Direction::Sent).size(), reports[0].sent);
        QTRY_COMPARE(session->state(), State::Idle);
    }

    // A TCP server serves one client after the other: after a port check (connect and close),
    // after a client that closed in order; a client that comes while another is served waits,
    // is told of, and is served next.
    void tcp_server_serves_the_next_client()
    {
        // What the transcript says, notes and data in their one order.
        QStringList said;
        QObject context;
        connect(session.get(), &Session::transcript_appended, &context,
                [&said](const TranscriptEntries &entries) {
                    for (const tandrel::TranscriptEntry &entry : entries)
                        said << (entry.direction == Direction::Note       ? QStringLiteral("* ")
                                     : entry.direction == Direction::Sent ? QStringLiteral("> ")
                                                                          : QStringLiteral("< "))
                                + QString::fromUtf8(entry.bytes);
                });
        const int port = free_tcp_port();
        QVERIFY(open(tcp_server(port)));
        QVERIFY(loopback::wait_until([port] { return loopback::listening(port); }));
        QHash<const RawPeer *, int> ports; // a closed peer forgets its own
        auto check = RawPeer::connect_to(port);
        QVERIFY(check);
        ports[check.get()] = check->local_port();
        check->close_orderly();
        QTRY_VERIFY(said.contains(
            QStringLiteral("* client 127.0.0.1:%1 disconnected").arg(ports.value(check.get()))));
        auto first = RawPeer::connect_to(port);
        QVERIFY(first);
        ports[first.get()] = first->local_port();
        first->send("one\n");
        QTRY_COMPARE(sent_bytes(Direction::Received), QByteArray("one\n"));
        QCOMPARE(session->peer_status().peer->port, first->local_port());
        auto second = RawPeer::connect_to(port);
        QVERIFY(second);
        ports[second.get()] = second->local_port();
        QTRY_VERIFY(session->peer_status().waiting
                    && session->peer_status().waiting->port == second->local_port());
        first->close_orderly();
        QTRY_VERIFY(session->peer_status().link == PeerStatus::Link::Open
                    && session->peer_status().peer->port == second->local_port());
        QVERIFY(!session->peer_status().waiting);
        second->send("two\n");
        QTRY_COMPARE(sent_bytes(Direction::Received), QByteArray("one\ntwo\n"));
        session->send_text(QStringLiteral("back"));
        QCOMPARE(second->recv_exactly(5), QByteArray("back\n"));
        second->close_orderly();
        QTRY_COMPARE(session->peer_status().link, PeerStatus::Link::Closed);
        QVERIFY(!session->why_not_sendable()); // a send waits for the next client
        QVERIFY(failures.isEmpty());
        session->disconnect_from();
        QTRY_COMPARE(session->state(), State::Idle);

        // Which client each exchange was with, and where the connection began and ended.
        const auto client = [&ports](const std::unique_ptr<RawPeer> &peer) {
            return QStringLiteral("client 127.0.0.1:%1 ").arg(ports.value(peer.get()));
        };
        const QStringList expected{
            QStringLiteral("* connected: TCP Server on 127.0.0.1:%1").arg(port),
            "* " + client(check) + "connected",
            "* " + client(check) + "disconnected",
            "* " + client(first) + "connected",
            "< one\n",
            "* " + client(second) + "waits for its turn",
            "* " + client(first) + "disconnected",
            "* " + client(second) + "connected",
            "< two\n",
            "> back\n",
            "* " + client(second) + "disconnected",
            "* disconnected",
        };
        QVERIFY2(said == expected,
                 qPrintable(QStringLiteral("said:\n") + said.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
