/*
 * Runs the receive workers over real loopback sockets and checks both of their outputs: the bytes
 * and pieces that land in rd_queue, and the signals that tell of ends, failures and connection
 * events. A typical case makes a connected pair, builds the worker on one end, attaches a Recorder
 * before start(), sends from the other end, waits with a deadline, then closes the worker and
 * checks its farewell texts. Signals arrive through the test thread's event loop, so checks on
 * them use the QTRY macros, which keep that loop turning. The timing is real, so bounds on elapsed
 * time have slack, and many rows depend on the ratio between a sending gap and the worker's
 * time-out.
 */
#include "linedevice.h"
#include "loopback.h"
#include "rawpeer.h"
#include "tessary/bytefifo.h"
#include "tessary/error.h"
#include "tessary/ipreceiveprocess.h"
#include "tessary/utf8.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace tessary;

namespace {

// The strings are the ones that the connection_events rows list in their expected order, so a
// changed spelling must be changed there too.
QString kind_name(ConnectionEvent::Kind kind)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a kind is added.
    switch (kind) {
    case ConnectionEvent::Kind::Accepted:
        return QStringLiteral("Accepted");
    case ConnectionEvent::Kind::Closed:
        return QStringLiteral("Closed");
    case ConnectionEvent::Kind::Failed:
        return QStringLiteral("Failed");
    case ConnectionEvent::Kind::FirstSender:
        return QStringLiteral("FirstSender");
    case ConnectionEvent::Kind::Waiting:
        return QStringLiteral("Waiting");
    case ConnectionEvent::Kind::Refused:
        return QStringLiteral("Refused");
    case ConnectionEvent::Kind::PortChanged:
        return QStringLiteral("PortChanged");
    }
    // Reached only for a value that is none of the kinds above; it shows up in `order` as an empty
    // string.
    return {};
}

// Collects what a worker emits; the slots run queued on the test thread. `order` has every
// signal in the order it arrived: "finished", "failed" and the events' kinds.
class Recorder : public QObject {
public:
    // Build it before worker.start(), or signals sent early could be missed. After that the lists
    // grow only while the test thread's event loop runs, so a plain QCOMPARE right after a send
    // may still see them empty.
    explicit Recorder(IpReceiveProcess &worker)
    {
        worker.connect_on_finished(this, [this](const QString &text) {
            finished << text;
            order << QStringLiteral("finished");
        });
        // The exception itself is kept, not its text, so that a test can rethrow it and check its
        // type as well as its message.
        worker.connect_on_failed(this, [this](std::exception_ptr e) {
            failures.push_back(e);
            order << QStringLiteral("failed");
        });
        worker.connect_on_event(this, [this](const ConnectionEvent &event) {
            events.push_back(event);
            order << kind_name(event.kind);
        });
    }
    QStringList finished;
    std::vector<std::exception_ptr> failures;
    std::vector<ConnectionEvent> events;
    QStringList order;
};

// Adds up the CPU time of all threads in the process, so a worker that spins is seen even while
// the test thread sleeps.
double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Seconds and nanoseconds are joined into one number: 1 s and 250000000 ns give 1.25.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU time the whole process uses over an interval of wall time.
double cpu_seconds_over(int interval_ms)
{
    // The sleeping thread costs almost nothing, so the difference is what the other threads
    // burned. One thread spinning through 500 ms would give about 0.5, which is why the callers
    // draw their limit at 0.25.
    const double start = process_cpu_seconds();
    QThread::msleep(static_cast<unsigned long>(interval_ms));
    return process_cpu_seconds() - start;
}

// Reads from the worker until want bytes came or the deadline passed.
QByteArray read_until(IpReceiveProcess &worker, int want, int timeout_ms = 5000)
{
    // Whether the wait succeeded is not reported: on a time-out the bytes gathered so far are
    // returned, and the caller's comparison fails on them. The result can also be longer than
    // `want`, since a read is appended whole.
    QByteArray got;
    loopback::wait_until(
        [&] {
            got += worker.read();
            return got.size() >= want;
        },
        timeout_ms);
    return got;
}

// Line hand-over off while it lives, for cases about the silence alone.
struct WithoutLineHandOver {
    // The switch is global, not per worker. The destructor turns it back on even when a failed
    // QVERIFY returns early from the test. It sets "on" instead of restoring an earlier value, so
    // two of these must not overlap.
    WithoutLineHandOver() { tessary::testing::hand_over_lines(false); }
    ~WithoutLineHandOver() { tessary::testing::hand_over_lines(true); }
    // A copy would switch the hand-over back on when it died, while the first object was still
    // meant to hold it off.
    WithoutLineHandOver(const WithoutLineHandOver &) = delete;
    WithoutLineHandOver &operator=(const WithoutLineHandOver &) = delete;
};

// A piece as it reached the reader, and how many of the device's sends had been made then.
struct Arrival {
    ReceivedPiece piece;
    int sent_then;
};

// The time of each line start in the pieces, by its offset in all their bytes together.
std::map<qint64, qint64> line_times_by_offset(const std::vector<Arrival> &arrivals)
{
    // Two pieces "ab\ncd" (line start at offset 3) and "ef\n" give the keys 0, 3 and 5. Key 5 is a
    // piece start in the middle of a line, so look up only offsets known to begin a line.
    std::map<qint64, qint64> times;
    qint64 at = 0;
    for (const Arrival &arrival : arrivals) {
        // emplace keeps the entry already there, so when an empty piece shares its offset with the
        // next one, the earlier time stays.
        times.emplace(at, arrival.piece.time_ms);
        for (const LineStart &start : arrival.piece.line_starts)
            times.emplace(at + start.offset, start.time_ms);
        at += arrival.piece.bytes.size();
    }
    return times;
}

// An exception_ptr gives no access to its object except by rethrowing. The pointer must not be
// null, and an exception not derived from std::exception passes on to the caller.
QString message_of(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return e.what();
    }
}

} // namespace

// QtTest runs each private slot as a test; a slot with the same name plus "_data" is not a test
// but fills the table from which the test fetches one row per run.
class TestReceiveProcess : public QObject {
    Q_OBJECT

private slots:
    void burst_waits_for_four_silent_time_outs_data()
    {
        QTest::addColumn<bool>("given");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<double>("silence");
        // Leaving the time-out out and passing zero must both end in the default: 0.2 s of silence
        // is four time-outs of 0.05 s. The third row shows the same factor with a given value, 4 x
        // 0.2 = 0.8.
        QTest::newRow("absent") << false << 0.0 << 0.2;
        QTest::newRow("zero") << true << 0.0 << 0.2;
        QTest::newRow("0.2") << true << 0.2 << 0.8;
    }
    void burst_waits_for_four_silent_time_outs()
    {
        QFETCH(bool, given);
        QFETCH(double, timeout);
        QFETCH(double, silence);
        auto [peer, mine] = loopback::tcp_pair();
        // The arguments after the socket are the hand-over queue, the console switch and the
        // time-out; nullopt stands for the row that gives none.
        auto worker = std::make_shared<IpClientReceiveProcess>(
            mine, nullptr, false, given ? std::optional<double>(timeout) : std::nullopt);
        // The row's silence divided by four must be the time-out in effect: 0.2 / 4 = 0.05 for the
        // default, 0.8 / 4 = 0.2 for the given one.
        QCOMPARE(worker->timeout, silence / 4);
        Recorder recorder(*worker);
        worker->start();

        // Pieces with gaps far shorter than the silence join one burst.
        for (const char *piece : {"ab", "c", "de"}) {
            peer->send_all(piece);
            // The gap is a tenth of the silence, 20 ms or 80 ms, so even a slow sleep should not
            // split the burst.
            QThread::msleep(static_cast<unsigned long>(silence * 1000 / 10));
        }
        peer->send_all("f");
        // The clock starts after the send has returned, so the worker may have begun counting its
        // silence slightly earlier; the factor 0.9 below allows for that.
        QElapsedTimer since_last_send;
        since_last_send.start();
        QByteArray first;
        // read() gives nothing while the burst is open, so the first non-empty result shows both
        // when the burst was handed over and whether it came whole.
        QVERIFY(loopback::wait_until([&] { return !(first = worker->read()).isEmpty(); }));
        const double waited = since_last_send.elapsed() / 1000.0;
        QCOMPARE(first, QByteArray("abcdef"));
        QVERIFY2(waited >= silence * 0.9, qPrintable(QString::number(waited)));
        // The upper bound is loose on purpose: a loaded machine may wake the worker late, but may
        // never make it early.
        QVERIFY2(waited < silence + 3.0, qPrintable(QString::number(waited)));

        QElapsedTimer closing;
        closing.start();
        worker->close();
        // close() has to block for about two time-outs. For the 0.8 s row that is 2 x 0.2 s less a
        // tenth, so at least 360 ms; for the default rows at least 90 ms.
        QVERIFY(closing.elapsed() >= static_cast<qint64>(2 * silence / 4 * 1000 * 0.9));
        QTRY_COMPARE(recorder.finished, QStringList{"[tessary][20] must_stop"});
        QTRY_VERIFY(worker->isFinished());
        QVERIFY(recorder.failures.empty());
    }

    void read_takes_at_most_1024_bytes_in_order()
    {
        auto [peer, mine] = loopback::tcp_pair();
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
        worker->start();
        // The pattern repeats every 251 bytes, which does not divide 1024, so the chunks begin
        // with different values (0, 20 and 40) and swapped or repeated chunks would not compare
        // equal.
        QByteArray sent(3000, Qt::Uninitialized);
        // unused
        for (int i = 0; i < sent.size(); ++i)
            sent[i] = static_cast<char>(i % 251);
        peer->send_all(sent);
        QVERIFY(worker->read().isEmpty()); // nothing before the silence
        // size() of rd_queue counts bytes, not bursts or pieces: it reaches 3000 once the burst
        // has been handed over.
        QVERIFY(loopback::wait_until([&] { return worker->rd_queue->size() == sent.size(); }));
        // Asking for zero bytes must also take none; the chunk sizes below would come out short if
        // it did.
        QCOMPARE(worker->read(0), QByteArray());
        QByteArray got;
        // 3000 bytes come as 1024 + 1024 + 952, and a read of the emptied queue returns nothing
        // instead of waiting.
        for (int expected : {1024, 1024, 952, 0}) {
            const QByteArray chunk = worker->read();
            QCOMPARE(chunk.size(), expected);
            got += chunk;
        }
        QCOMPARE(got, sent);
        worker->close();
    }

    void stop_drops_pending_bytes()
    {
        auto [peer, mine] = loopback::tcp_pair();
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false, 0.2);
        Recorder recorder(*worker);
        worker->start();
        peer->send_all("pending");
        QThread::msleep(50); // let them be read; the burst needs 0.8 s of silence
        // The stop comes long before the 0.8 s are over, so "pending" still belongs to an open
        // burst. A stop drops such a burst, where an orderly close by the peer delivers it.
        worker->close();
        QTRY_VERIFY(worker->isFinished());
        QCOMPARE(recorder.finished, QStringList{"[tessary][20] must_stop"});
        QCOMPARE(worker->read(), QByteArray());
        QVERIFY(recorder.failures.empty());
    }

    void empty_datagram_counts_as_a_read()
    {
        const WithoutLineHandOver silence_alone; // datagrams would be handed over after 1 s
        auto [peer, mine] = loopback::udp_pair();
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false, 0.2);
        worker->start();

        // "a" opens a burst that would be handed over after 0.8 s if nothing else came.
        peer->send_all("a");
        // Empty datagrams well inside the silence keep the burst open past its 0.8 s.
        QElapsedTimer keeping;
        keeping.start();
        // 1300 ms is well past the 0.8 s, and the 50 ms between sends is well inside it, so the
        // burst can stay open only if an empty datagram restarts the silence.
        while (keeping.elapsed() < 1300) {
            peer->send_all(QByteArray());
            QThread::msleep(50);
        }
        // This is the line that proves the point: had the silence run out, "a" would be in the
        // queue by now. The comparison with "ab" below would hold for two bursts as well.
        QCOMPARE(worker->rd_queue->size(), 0);
        peer->send_all("b");
        QCOMPARE(read_until(*worker, 2), QByteArray("ab"));
        worker->close();
    }

    // "Port unreachable" for a datagram of a UDP client is told as an event (nobody listens
    // at the peer yet), and the worker goes on reading: a device that starts later is heard.
    void refused_datagram_is_told_and_reading_goes_on()
    {
        // Binding and letting go again yields a port number that was free a moment ago, so the
        // datagram sent to it finds no listener.
        auto closed = loopback::bound_udp();
        const int port = closed->local_name().port;
        closed.reset(); // nobody listens there now
        auto mine = loopback::bound_udp();
        // The socket has to be connected: the system reports "port unreachable" to a UDP socket
        // for its connected peer, and an unconnected one would normally hear nothing.
        mine->connect(loopback::HOST, port);
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
        Recorder recorder(*worker);
        worker->start();
        mine->send_all("anyone?");
        QTRY_COMPARE_WITH_TIMEOUT(recorder.order, QStringList{"Refused"}, 5000);
        // The event names the peer although no datagram ever came from it, so the address can only
        // be the connected one.
        QCOMPARE(recorder.events[0].peer.port, port);
        QVERIFY(worker->isRunning());

        // The device starts late, on the port that refused.
        auto device = tessary::Socket::create(tessary::Socket::Type::Udp);
        // The late device must take exactly the refused port, because a connected UDP socket
        // accepts datagrams from its peer's address alone.
        device->bind(loopback::HOST, port);
        device->sendto("late", mine->local_name());
        QCOMPARE(read_until(*worker, 4), QByteArray("late"));
        worker->close();
        QTRY_VERIFY(worker->isFinished());
        QCOMPARE(recorder.finished, QStringList{"[tessary][20] must_stop"});
        QVERIFY(recorder.failures.empty());
    }

    // An empty datagram is a message of its own, with its sender, also as a server's first.
    void empty_datagram_is_a_piece_of_its_own_data()
    {
        QTest::addColumn<bool>("server");
        // The server row covers the case in which the datagram that tells the server its first
        // sender has no bytes.
        QTest::newRow("UDP client") << false;
        QTest::newRow("UDP server, empty first datagram") << true;
    }
    void empty_datagram_is_a_piece_of_its_own()
    {
        QFETCH(bool, server);
        auto peer = loopback::bound_udp();
        auto mine = loopback::bound_udp();
        std::shared_ptr<IpReceiveProcess> worker;
        if (server) {
            worker = std::make_shared<UdpServerReceiveProcess>(mine, nullptr, false);
        } else {
            // Only the client mode is connected to the peer; the server learns the sender from
            // what arrives.
            mine->connect(loopback::HOST, peer->local_name().port);
            worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
        }
        worker->start();
        // Empty datagrams stand first, last and between the others, so one that is dropped or
        // merged changes the count or shifts the contents.
        const QList<QByteArray> sent{"", "a", "", "b", ""};
        for (const QByteArray &datagram : sent)
            peer->sendto(datagram, mine->local_name());

        std::vector<ReceivedPiece> pieces;
        QVERIFY(loopback::wait_until([&] {
            // The wait counts pieces. The byte count of the queue would reach 2 without showing
            // whether the three empty datagrams had arrived.
            for (ReceivedPiece &piece : worker->rd_queue->take_pieces(1000))
                pieces.push_back(std::move(piece));
            return int(pieces.size()) >= sent.size();
        }));
        QCOMPARE(int(pieces.size()), sent.size());
        for (int i = 0; i < sent.size(); ++i) {
            QCOMPARE(pieces[size_t(i)].bytes, sent[i]);
            // The sender is present on empty pieces too, and in the client mode as well as in the
            // server's.
            QVERIFY(pieces[size_t(i)].from == peer->local_name());
        }
        worker->close();
    }

    // Where lines start in what a stream sends, and when: each line's time is that of the
    // read that brought its first byte, however the reads cut the bytes. The chunks are sent
    // 80 ms apart, within one burst (which line hand-over would cut: it is off here).
    void lines_start_after_each_line_ending_data()
    {
        // Offsets count through all chunks joined, and the first line is not listed, as its time
        // is the piece's own.
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<int>>("starts");         // offsets of the lines after the first
        QTest::addColumn<QList<int>>("chunk_of_start"); // which chunk brought each one
        // "thr" begins at offset 8 and is completed by the third chunk, but its time is that of
        // chunk 1, which brought its first byte. The ending at the very end starts no line, since
        // no byte follows it.
        QTest::newRow("LF") << QList<QByteArray>{"one\n", "two\nthr", "ee\n"} << QList<int>{4, 8}
                            << QList<int>{1, 1};
        QTest::newRow("LF last in a read: the next line is the next read's")
            << QList<QByteArray>{"one\n", "two"} << QList<int>{4} << QList<int>{1};
        // The "\r" at offset 3 ends chunk 0 and its "\n" at 4 opens chunk 1. The pair is one
        // ending, so the next line starts at 5 and not at 4; the one after "two\r\n" starts at 10,
        // in chunk 2.
        QTest::newRow("CRLF split between reads")
            << QList<QByteArray>{"one\r", "\ntwo\r\n", "three"} << QList<int>{5, 10}
            << QList<int>{1, 2};
        QTest::newRow("lone CR") << QList<QByteArray>{"one\r", "two\r", "three"} << QList<int>{4, 8}
                                 << QList<int>{1, 2};
        // The joined bytes are "\n\nx\r\n\r\n": lines start at 1 (empty), 2 ("x") and 5 (empty).
        // Offset 7 is the end of the data and is not a start.
        QTest::newRow("empty lines")
            << QList<QByteArray>{"\n\n", "x\r\n\r\n"} << QList<int>{1, 2, 5} << QList<int>{0, 1, 1};
        QTest::newRow("no line ending")
            << QList<QByteArray>{"one", "two"} << QList<int>{} << QList<int>{};
    }
    void lines_start_after_each_line_ending()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, chunk_of_start);
        // Made before the worker starts, so that the chunks, which end lines, stay together until
        // the silence.
        const WithoutLineHandOver one_burst;
        auto [peer, mine] = loopback::tcp_pair();
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
        worker->start();
        // Each entry is a lower bound for the times of its own chunk and an upper bound for those
        // of the chunk before.
        QList<qint64> sent_at; // wall clock just before each chunk went
        for (const QByteArray &chunk : chunks) {
            if (!sent_at.isEmpty())
                QThread::msleep(80);
            sent_at << wall_clock_ms();
            peer->send_all(chunk);
        }
        // Closes the list, so that sent_at[chunk + 1] also exists for the last chunk, whose times
        // then have no upper limit.
        sent_at << std::numeric_limits<qint64>::max();
        QVERIFY(loopback::wait_until([&] { return !worker->rd_queue->empty(); }));
        const std::vector<ReceivedPiece> pieces = worker->rd_queue->take_pieces(1000);
        // The offsets of the row are those of the whole stream, so they can be compared with
        // line_starts only if everything came as one piece.
        QCOMPARE(int(pieces.size()), 1);
        const ReceivedPiece &piece = pieces.front();
        QCOMPARE(piece.bytes, chunks.join());
        // The first line has no entry in line_starts; its time is the piece's, which must fall
        // within chunk 0.
        QVERIFY(piece.time_ms >= sent_at[0] && piece.time_ms < sent_at[1]);
        QCOMPARE(piece.line_starts.size(), starts.size());
        for (int i = 0; i < starts.size(); ++i) {
            const LineStart &start = piece.line_starts[i];
            QCOMPARE(start.offset, starts[i]);
            const int chunk = chunk_of_start[i];
            // The time must fall between the sending of its own chunk and of the next. Stamping
            // the lines when the burst is handed over would put the early ones too late.
            QVERIFY2(start.time_ms >= sent_at[chunk] && start.time_ms < sent_at[chunk + 1],
                     qPrintable(QStringLiteral("line at %1: %2 ms after chunk %3 was sent")
                                    .arg(start.offset)
                                    .arg(start.time_ms - sent_at[chunk])
                                    .arg(chunk)));
        }
        worker->close();
    }

    // A device sends a line every 100 ms and never pauses for the burst's silence: whole lines
    // are handed over as they complete (within about 0.25 s, not in 2 s blocks), in every
    // mode, each line with the time its first byte was read; a datagram is a whole line. Bytes
    // without a line ending wait for the silence or a bound, as before.
    void streamed_lines_come_as_they_complete_data()
    {
        QTest::addColumn<bool>("datagrams");
        QTest::addColumn<bool>("console");
        QTest::addColumn<QByteArray>("ending");
        QTest::newRow("TCP, LF") << false << false << QByteArray("\n");
        QTest::newRow("TCP, CRLF") << false << false << QByteArray("\r\n");
        QTest::newRow("TCP, CR") << false << false << QByteArray("\r");
        QTest::newRow("TCP, console mode") << false << true << QByteArray("\r\n");
        QTest::newRow("UDP, a line a datagram") << true << false << QByteArray("\r\n");
        QTest::newRow("UDP, console mode") << true << true << QByteArray("\n");
        // A blank ends no line, so this row shows what happens without the line hand-over: nothing
        // comes until a bound or the silence.
        QTest::newRow("TCP, no line ending") << false << false << QByteArray(" ");
    }
    void streamed_lines_come_as_they_complete()
    {
        QFETCH(bool, datagrams);
        QFETCH(bool, console);
        QFETCH(QByteArray, ending);
        constexpr int LINES = 15;
        const bool ends_lines = ending != " ";
        // The capture starts before the worker, so no early console output escapes it. It is made
        // for the window rows too, where it is not looked at.
        auto capture = std::make_unique<loopback::StdoutCapture>();
        auto [udp_peer, udp_mine] = loopback::udp_pair();
        auto [tcp_peer, tcp_mine] = loopback::tcp_pair();
        // Both pairs are made and the row picks one, so the rest of the test need not know which
        // protocol it runs over.
        const SocketPtr peer = datagrams ? udp_peer : tcp_peer;
        auto worker = std::make_shared<IpClientReceiveProcess>(datagrams ? udp_mine : tcp_mine,
                                                               nullptr, console);
        worker->start();

        const auto line = [&](int k) {
            return QByteArray("line ") + QByteArray::number(k) + ending;
        };
        // The whole stream as it should arrive, built with the same function the device sends
        // from.
        QByteArray all;
        for (int k = 0; k < LINES; ++k)
            all += line(k);
        linedevice::LineDevice device(LINES, std::chrono::milliseconds(100), line,
                                      [&peer](const QByteArray &bytes) { peer->send_all(bytes); });
        std::vector<Arrival> arrivals;
        int sent_when_first_shown = -1;
        QByteArray got;
        loopback::wait_until(
            [&] {
                // In console mode the text goes to standard output and not to rd_queue, so
                // progress is read from the capture.
                if (console) {
                    const bool shown = capture->text().find("line 0") != std::string::npos;
                    // Recorded only the first time the line is seen; later polls must not
                    // overwrite the count with a larger one.
                    if (shown && sent_when_first_shown < 0)
                        sent_when_first_shown = device.sent();
                    // Waits for the last send as well, not just for the first line, so the device
                    // has finished before it is joined.
                    return device.sent() == LINES && shown;
                }
                for (ReceivedPiece &piece : worker->rd_queue->take_pieces(1 << 20)) {
                    // The bytes must be copied out before the piece is moved into `arrivals` on
                    // the next line.
                    got += piece.bytes;
                    arrivals.push_back({std::move(piece), device.sent()});
                }
                if (!arrivals.empty() && sent_when_first_shown < 0)
                    sent_when_first_shown = arrivals.front().sent_then;
                return got.size() >= all.size();
            },
            5000);
        // The device goes first, so that nothing is still being sent when the worker closes.
        device.join();
        worker->close();
        // QtTest writes its report to standard output, so the capture ends before the checks that
        // may have something to report.
        capture->restore();
        // Without a line ending the first bytes may appear only near the end of the stream: after
        // at least 12 of the 15 sends, or at the silence that follows.
        if (!ends_lines) {
            QVERIFY2(
                sent_when_first_shown >= LINES - 3,
                qPrintable(
                    QStringLiteral("shown after %1 of %2").arg(sent_when_first_shown).arg(LINES)));
            QCOMPARE(got, all);
            return;
        }
        // The first line is shown while the device still streams (2 s blocks: after 15).
        QVERIFY2(sent_when_first_shown >= 1 && sent_when_first_shown <= 7,
                 qPrintable(
                     QStringLiteral("first line shown after %1 sends").arg(sent_when_first_shown)));
        // Standard output carries neither pieces nor times, so the checks on those end here.
        if (console)
            return;
        QCOMPARE(got, all);
        const std::map<qint64, qint64> times = line_times_by_offset(arrivals);
        qint64 at = 0;
        int line_number = 0;
        for (const Arrival &arrival : arrivals) {
            // After this, `at` is the offset just past the piece, which makes all.left(at)
            // everything shown so far.
            at += arrival.piece.bytes.size();
            // Whole lines only, each shown within about 0.25 s of its end.
            QVERIFY(arrival.piece.bytes.endsWith(ending));
            // Counts the last character of the ending, so "\r\n" counts once. With "\n" the early
            // lines have 7 bytes: at = 14 holds two endings, so the last line shown is number 1
            // and two lines are complete.
            const int last_line = all.left(int(at)).count(ending.right(1)) - 1;
            // The difference is how many further lines had been sent when this one was taken. Six
            // allow roughly 0.6 s, slack over the intended delay for a loaded machine.
            QVERIFY2(arrival.sent_then - (last_line + 1) <= 6,
                     qPrintable(QStringLiteral("line %1 shown after %2 sends")
                                    .arg(last_line)
                                    .arg(arrival.sent_then)));
            line_number = last_line + 1;
        }
        // The last piece must have completed the last line, so no line was left behind.
        QCOMPARE(line_number, LINES);
        // Every line has its own time: when its first byte was read.
        for (int k = 0, offset = 0; k < LINES; offset += line(k).size(), ++k) {
            const auto time = times.find(offset);
            QVERIFY2(time != times.end(), qPrintable(QStringLiteral("line %1 has no time").arg(k)));
            // A line's time must lie between its own sending and the next one, so one time for a
            // whole batch of lines would not pass.
            QVERIFY2(time->second >= device.sent_at_ms(k)
                         && time->second < device.sent_at_ms(k + 1),
                     qPrintable(QStringLiteral("line %1: %2 ms after it was sent")
                                    .arg(k)
                                    .arg(time->second - device.sent_at_ms(k))));
        }
    }

    void orderly_close_delivers_pending_bytes_and_idles()
    {
        auto [peer, mine] = loopback::tcp_pair();
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false, 0.2);
        Recorder recorder(*worker);
        worker->start();
        peer->send_all("tail");
        peer.reset(); // the last holder: the connection ends in order

        // Delivered at the close, not after 0.8 s of silence.
        QCOMPARE(read_until(*worker, 4, 600), QByteArray("tail"));
        // A TCP socket whose peer has closed reports itself readable at once, for good. A worker
        // that simply went on reading would spin, and this is where it would show.
        const double cpu = cpu_seconds_over(500);
        QVERIFY2(cpu < 0.25, qPrintable(QString("CPU seconds over 0.5 s: %1").arg(cpu)));
        // The end of the connection is not the end of the worker: it stays until close(), and
        // "finished" comes only then.
        QVERIFY(worker->isRunning());
        QVERIFY(recorder.finished.isEmpty());

        worker->close();
        QTRY_COMPARE(recorder.finished, QStringList{"[tessary][20] must_stop"});
        QTRY_VERIFY(worker->isFinished());
        QVERIFY(recorder.failures.empty());
    }

    void console_mode_writes_bursts_as_text()
    {
        loopback::StdoutCapture capture;
        auto [peer, mine] = loopback::tcp_pair();
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, true);
        worker->start();
        peer->send_all("h\xc3\xa9llo");
        // The second send waits until the first burst has been printed. Sent at once, the bad
        // bytes would join "héllo" in one burst and spoil its decoding.
        QVERIFY(loopback::wait_until([&] { return capture.text() == "h\xc3\xa9llo\n"; }));
        // 0xff can never occur in UTF-8, so the strict decoding fails at the first byte, which the
        // expected text names.
        peer->send_all("\xff\xfe");
        const std::string error = "[tessary][04] Error: 'utf-8' codec can't decode byte 0xff in "
                                  "position 0: invalid start byte\n";
        // "héllo" takes 6 bytes and the newline one, so more than 7 means that the error has begun
        // to appear. The exact text is compared after the worker has closed.
        QVERIFY(loopback::wait_until([&] { return capture.text().size() > 7; }));
        worker->close();
        capture.restore();
        QCOMPARE(capture.text(), "h\xc3\xa9llo\n" + error);
        // Console mode leaves nothing in the queue, not even bytes that could not be decoded.
        QCOMPARE(worker->rd_queue->size(), 0);
    }

    // A device trickles text without ever pausing for the burst's silence. Cases that outlast
    // the age bound are handed over in more than one burst, every cut between characters,
    // so a reader that decodes each piece strictly (the window's) loses nothing and console
    // mode never writes a decoding error; a line that trickles in for 1.2 s stays one burst.
    void trickled_text_is_cut_between_characters_data()
    {
        QTest::addColumn<bool>("console");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("piece");    // bytes sent at a time
        QTest::addColumn<int>("interval"); // ms between pieces
        QTest::addColumn<bool>("one_burst");
        // 80 bytes sent one at a time, so about half of all moments fall inside a character. At 45
        // ms a byte they take some 3.6 s, at 55 ms some 4.3 s.
        const QByteArray accents = QByteArray("\xc3\xa9").repeated(40); // "é" 40 times
        // Four times 25 bytes and a "\r" make 101. Divided by 24 that is 4 bytes a piece, so 26
        // pieces, the last of them 1250 ms after the first.
        const QByteArray line = QByteArray("T=23.5C P=1013hPa RH=41% ").repeated(4) + "\r";
        for (bool console : {false, true}) {
            const char *mode = console ? "console" : "window";
            // 45 ms and 55 ms lie on either side of the default time-out of 0.05 s: in one row
            // each read finds a byte in time, in the other a time-out passes between bytes.
            // Neither comes near the 0.2 s of silence, so the age bound has to act in both.
            QTest::addRow("%s, two-byte characters, a byte every 45 ms", mode)
                << console << accents << 1 << 45 << false;
            QTest::addRow("%s, two-byte characters, a byte every 55 ms", mode)
                << console << accents << 1 << 55 << false;
            QTest::addRow("%s, ASCII line over 1.2 s", mode)
                << console << line << line.size() / 24 << 50 << true;
        }
    }
    void trickled_text_is_cut_between_characters()
    {
        QFETCH(bool, console);
        QFETCH(QByteArray, text);
        QFETCH(int, piece);
        QFETCH(int, interval);
        QFETCH(bool, one_burst);
        auto capture = std::make_unique<loopback::StdoutCapture>();
        auto [peer, mine] = loopback::tcp_pair();
        auto worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, console);
        worker->start();

        // The window's reader: every 10 ms a chunk, decoded by itself, dropped if it fails.
        std::atomic<bool> sending{true};
        // Written by the reader and polled by the test thread, hence atomic. `decoded` and
        // `dropped` are plain, because the test looks at them only after the join.
        std::atomic<int> taken{0};
        QStringList decoded; // the reader's until it is joined
        int dropped = 0;
        std::thread reader([&] {
            // A limit of its own, so that the reader cannot run for ever if the queue never
            // empties.
            QDeadlineTimer deadline(20000);
            // Clearing `sending` does not end the loop at once: what is still queued is read
            // first, so the last burst is not lost.
            while ((sending || worker->rd_queue->size() > 0) && !deadline.hasExpired()) {
                const QByteArray chunk = worker->read();
                // Counted before decoding, so bytes that fail to decode still count as taken. The
                // wait below then ends, and the failure shows as `dropped` and not as a time-out.
                taken += chunk.size();
                if (!chunk.isEmpty()) {
                    try {
                        // Each chunk is decoded alone, with nothing carried over, so a burst cut
                        // between the two bytes of "é" would fail on both sides.
                        decoded << decode_utf8_strict(chunk);
                    } catch (const DecodeError &) {
                        dropped += chunk.size();
                    }
                }
                QThread::msleep(10);
            }
        });
        // The reader ends however the test does.
        struct Join {
            std::thread &thread;
            std::atomic<bool> &sending;
            void finish()
            {
                // The flag must fall before the join, or the test would wait for the reader's own
                // 20 s deadline.
                sending = false;
                // finish() is called by the test and again by the destructor; the second call
                // finds nothing to join.
                if (thread.joinable())
                    thread.join();
            }
            // Needed because a failed QVERIFY returns early, and destroying a std::thread that is
            // still joinable terminates the program. `join` is declared after the thread, so it is
            // destroyed first.
            ~Join() { finish(); }
        } join{reader, sending};
        const auto start = std::chrono::steady_clock::now();
        for (int at = 0, i = 0; at < text.size(); at += piece, ++i) {
            // Each piece has a fixed time counted from the start, so delays do not add up: at 55
            // ms the last byte, number 79, is due at 4345 ms.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i * interval));
            // The final piece may be shorter: of the 101 bytes, cut by 4, the last piece is the
            // "\r" alone.
            peer->send_all(text.mid(at, piece));
        }
        // The last burst follows 0.2 s of silence.
        QVERIFY(loopback::wait_until([&] {
            // The worker puts a newline after each burst, and the texts contain none of their own,
            // so with the newlines removed the output must reach the length of the text.
            return console ? QByteArray::fromStdString(capture->text()).count('\n') > 0
                    && QByteArray::fromStdString(capture->text()).replace('\n', "").size()
                        >= text.size()
                           : taken >= text.size();
        }));
        worker->close();
        capture->restore();

        QStringList bursts;
        if (console) {
            // Each line of output is one burst; skipping empty parts drops the rest after the last
            // newline.
            bursts = QString::fromStdString(capture->text()).split('\n', Qt::SkipEmptyParts);
            // The tag is the one that console mode prints when a burst cannot be decoded.
            QVERIFY2(capture->text().find("[tessary][04]") == std::string::npos,
                     capture->text().c_str());
        }
        join.finish(); // what the reader gathered is ours now
        if (!console)
            bursts = decoded;
        // In the console rows this is zero in any case, because the reader finds nothing in the
        // queue.
        QCOMPARE(dropped, 0);
        // Joined again the bursts must give the text byte for byte, so nothing was lost, doubled
        // or reordered at the cuts.
        QCOMPARE(bursts.join(QString()).toUtf8(), text);
        if (one_burst)
            QCOMPARE(bursts.size(), 1);
        else
            QVERIFY2(bursts.size() >= 2, "the trickle outlasted the age bound: it was cut");
    }

    // A stream burst is one piece, stamped with when its first byte was read; each datagram
    // of a burst is a piece of its own with its sender; the whole burst is one put.
    void pieces_carry_time_and_sender_data()
    {
        QTest::addColumn<bool>("datagrams");
        QTest::newRow("TCP client") << false;
        QTest::newRow("UDP server, two senders") << true;
    }
    void pieces_carry_time_and_sender()
    {
        QFETCH(bool, datagrams);
        auto server = loopback::bound_udp();
        auto [stream_peer, stream_end] = loopback::tcp_pair();
        std::shared_ptr<IpReceiveProcess> worker;
        if (datagrams)
            worker = std::make_shared<UdpServerReceiveProcess>(server, nullptr, false);
        else
            worker = std::make_shared<IpClientReceiveProcess>(stream_end, nullptr, false);
        std::atomic<int> puts{0};
        // Set before the start, so that the first put is counted too.
        worker->rd_queue->set_data_listener([&] { ++puts; });
        worker->start();
        auto first = loopback::bound_udp();
        auto second = loopback::bound_udp();
        // Taken before the first send; together with `after` it encloses the time at which any
        // byte can have been read.
        const qint64 before = wall_clock_ms();
        if (datagrams) {
            first->sendto("one", server->local_name());
            second->sendto("two", server->local_name());
            first->sendto("three", server->local_name());
        } else {
            for (const char *part : {"one", "two", "three"})
                stream_peer->send_all(part);
        }
        // 3 + 3 + 5 bytes. The queue can hold 11 only once all three parts have been handed over.
        QVERIFY(loopback::wait_until([&] { return worker->rd_queue->size() == 11; }));
        const qint64 after = wall_clock_ms();
        // The three parts were sent without a pause, far inside the silence, so they form one
        // burst, and its pieces must not be put one by one.
        QCOMPARE(puts.load(), 1);

        const std::vector<ReceivedPiece> pieces = worker->rd_queue->take_pieces(1000);
        const QList<QByteArray> expected =
            datagrams ? QList<QByteArray>{"one", "two", "three"} : QList<QByteArray>{"onetwothree"};
        QCOMPARE(int(pieces.size()), expected.size());
        // The first sender comes back after the second, so a single sender remembered for the
        // whole burst would not pass.
        const PeerAddress senders[] = {first->local_name(), second->local_name(),
                                       first->local_name()};
        for (size_t i = 0; i < pieces.size(); ++i) {
            QCOMPARE(pieces[i].bytes, expected[int(i)]);
            QVERIFY(pieces[i].time_ms >= before && pieces[i].time_ms <= after);
            QVERIFY(!pieces[i].continues);
            if (datagrams)
                QVERIFY(pieces[i].from == senders[i]);
            else
                QVERIFY(!pieces[i].from);
        }
        worker->close();
    }

    // Every kind of connection event in each mode that has it, in order with thread_failed,
    // each naming the peer concerned.
    void connection_events_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ending");
        // The expected order mixes the "failed" signal with event kinds; "failed" comes first and
        // the Failed event tells of the same failure after it.
        QTest::addColumn<QStringList>("order");
        QTest::newRow("TCP client, peer closes") << "tcpc"
                                                 << "close" << QStringList{"Closed"};
        QTest::newRow("TCP client, peer resets") << "tcpc"
                                                 << "reset" << QStringList{"failed", "Failed"};
        QTest::newRow("TCP server, client closes") << "tcps"
                                                   << "close" << QStringList{"Accepted", "Closed"};
        QTest::newRow("TCP server, client resets")
            << "tcps"
            << "reset" << QStringList{"Accepted", "failed", "Failed"};
        QTest::newRow("UDP client, read fails") << "udpc"
                                                << "fail" << QStringList{"failed", "Failed"};
        QTest::newRow("UDP server, first sender") << "udps"
                                                  << "send" << QStringList{"FirstSender"};
    }
    void connection_events()
    {
        QFETCH(QString, mode);
        QFETCH(QString, ending);
        QFETCH(QStringList, order);
        // Failures are also printed to standard output, and the capture keeps them out of the
        // test's report.
        loopback::StdoutCapture quiet;
        loopback::RawListener listener;
        auto udp_peer = loopback::bound_udp();
        SocketPtr mine;
        std::unique_ptr<loopback::RawPeer> tcp_peer;
        std::shared_ptr<IpReceiveProcess> worker;
        PeerAddress expected_peer;
        if (mode == "tcpc") {
            mine = Socket::create(Socket::Type::Tcp);
            mine->connect(loopback::HOST, listener.port());
            tcp_peer = listener.accept();
            // For a client the peer is the address it connected to, known before anything is sent.
            expected_peer = {loopback::HOST, listener.port()};
            worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
        } else if (mode == "tcps") {
            mine = loopback::bound_tcp();
            // Listening already here lets the client below connect even if the worker has not yet
            // reached its own listen.
            mine->listen(1);
            worker = std::make_shared<TcpServerReceiveProcess>(mine, nullptr, false);
        } else if (mode == "udpc") {
            mine = loopback::bound_udp();
            mine->connect(loopback::HOST, udp_peer->local_name().port);
            expected_peer = udp_peer->local_name();
            worker = std::make_shared<IpClientReceiveProcess>(mine, nullptr, false);
        } else {
            mine = loopback::bound_udp();
            expected_peer = udp_peer->local_name();
            worker = std::make_shared<UdpServerReceiveProcess>(mine, nullptr, false);
        }
        Recorder recorder(*worker);
        worker->start();
        if (mode == "tcps") {
            auto client = loopback::RawPeer::connect_to(mine->local_name().port);
            QVERIFY(client);
            // The client must have been accepted before it closes or resets, or the first entry in
            // the order would not be certain.
            QTRY_COMPARE(recorder.order.size(), 1); // Accepted
            // The client's port was chosen by the system, so it is taken from the Accepted event.
            // For the server rows the loop below therefore checks that later events name the same
            // peer.
            expected_peer = recorder.events.front().peer;
            tcp_peer = std::move(client);
        }
        if (ending == "close")
            tcp_peer->close_orderly();
        else if (ending == "reset")
            tcp_peer->reset();
        else if (ending == "fail") {
            udp_peer->sendto("x", mine->local_name()); // the worker is in its loop after this
            QVERIFY(loopback::wait_until([&] { return worker->rd_queue->size() == 1; }));
            mine->close(); // the owner closes the socket without a stop: the read fails
        } else
            udp_peer->sendto("hi", mine->local_name());
        QTRY_COMPARE(recorder.order, order);
        for (const ConnectionEvent &event : recorder.events) {
            QCOMPARE(event.peer.host, expected_peer.host);
            QCOMPARE(event.peer.port, expected_peer.port);
            const bool failed = event.kind == ConnectionEvent::Kind::Failed;
            // Only a Failed event carries a message, and it is the text of the exception that the
            // "failed" signal delivered.
            QCOMPARE(event.message.isEmpty(), !failed);
            if (failed)
                QCOMPARE(event.message, message_of(recorder.failures.front()));
        }
        if (mode == "tcps") // the client connected from the address the event named
            QVERIFY(expected_peer.port != 0 && expected_peer.host == loopback::HOST);
        worker->close();
        // Turns the event loop, so that whatever the close still sends gets recorded before the
        // last look.
        QTest::qWait(50);
        // Only the first entries are compared, since closing may add "finished" after them;
        // nothing may have slipped in before.
        QCOMPARE(recorder.order.mid(0, order.size()), order);
    }

    void tcp_server_stop_while_waiting()
    {
        auto listener = loopback::bound_tcp();
        listener->listen(1); // clients may connect before the worker's own listen
        auto queue = std::make_shared<HandOverFifo>();
        auto worker = std::make_shared<TcpServerReceiveProcess>(listener, queue, false);
        Recorder recorder(*worker);
        worker->start();
        // Gives the worker time to reach its wait for a client, which is the state to be stopped.
        QThread::msleep(100);
        worker->close();
        QTRY_VERIFY(worker->isFinished());
        // Two texts for one stop, and their order counts. No client was served, so the "[20]" text
        // of the serving case does not appear.
        QTRY_COMPARE(recorder.finished,
                     (QStringList{"[tessary][21] must_stop", "[tessary][22] must_stop"}));
        QVERIFY(recorder.failures.empty());
        // Without a client nothing may have been handed over to the send side.
        QCOMPARE(queue->size(), 0);
    }

    void tcp_server_stop_while_serving_closes_the_client()
    {
        auto listener = loopback::bound_tcp();
        listener->listen(1); // clients may connect before the worker's own listen
        auto queue = std::make_shared<HandOverFifo>();
        auto worker = std::make_shared<TcpServerReceiveProcess>(listener, queue, false);
        Recorder recorder(*worker);
        worker->start();
        auto client = loopback::connected_tcp(listener);
        // The accepted connection is put in the hand-over queue, so one item means that the client
        // is being served.
        QVERIFY(loopback::wait_until([&] { return queue->size() == 1; }));
        client->send_all("hello");
        QCOMPARE(read_until(*worker, 5), QByteArray("hello"));

        worker->close();
        QTRY_VERIFY(worker->isFinished());
        QTRY_COMPARE(recorder.finished,
                     (QStringList{"[tessary][20] must_stop", "[tessary][23] close"}));
        // Keeps the recv below from blocking for ever if the server does not end the connection.
        client->set_timeout(2.0);
        QCOMPARE(client->recv(16), QByteArray()); // the server ended the connection
        // The item is still in the queue after a stop, unlike after a reset, but the socket it
        // holds has been closed.
        QVERIFY(queue->take()->socket->is_closed());
    }

    void tcp_server_reset_then_second_client()
    {
        loopback::StdoutCapture capture;
        auto listener = loopback::bound_tcp();
        listener->listen(1); // clients may connect before the worker's own listen
        auto queue = std::make_shared<HandOverFifo>();
        auto worker = std::make_shared<TcpServerReceiveProcess>(listener, queue, false);
        Recorder recorder(*worker);
        worker->start();
        const int port = listener->local_name().port;

        const auto first = loopback::RawPeer::connect_to(port);
        QVERIFY(first);
        QVERIFY(loopback::wait_until([&] { return queue->size() == 1; }));
        // A second holder of the socket, so that it can still be asked whether it is closed after
        // the queue has dropped it.
        const SocketPtr first_accepted = std::get<SocketPtr>(queue->items().front());
        first->reset();
        // The two checks that follow do not wait, so the worker has to close the socket and take
        // it out of the queue before it sends "failed".
        QTRY_COMPARE(int(recorder.failures.size()), 1);
        // The dead connection is closed and no longer offered to the send side.
        QVERIFY(first_accepted->is_closed());
        QCOMPARE(queue->size(), 0);
        QVERIFY_EXCEPTION_THROWN(std::rethrow_exception(recorder.failures.front()),
                                 ConnectionResetError);
        // Built from the failure's own message, because the wording of a reset depends on the
        // platform.
        const std::string line =
            "[tessary][00] Error: " + message_of(recorder.failures.front()).toStdString() + "\n";
        QCOMPARE(capture.text(), line);

        auto second = loopback::connected_tcp(listener);
        // The queue was empty, so one item can only be the second client: the same worker has gone
        // back to accepting.
        QVERIFY(loopback::wait_until([&] { return queue->size() == 1; }));
        second->send_all("again");
        QCOMPARE(read_until(*worker, 5), QByteArray("again"));
        QVERIFY(recorder.finished.isEmpty());
        worker->close();
        QTRY_COMPARE(recorder.finished,
                     (QStringList{"[tessary][20] must_stop", "[tessary][23] close"}));
        capture.restore();
        // Neither the second client nor the stop may print anything, so the line about the reset
        // is still the whole output.
        QCOMPARE(capture.text(), line);
    }

    void tcp_server_accept_failure_then_idle_wait()
    {
        loopback::StdoutCapture capture;
        auto listener = loopback::bound_tcp();
        // Here the test does not listen itself; that is left to the worker.
        auto worker = std::make_shared<TcpServerReceiveProcess>(listener, nullptr, false);
        Recorder recorder(*worker);
        worker->start();
        QThread::msleep(100); // in the accept loop by now; either way it fails below
        listener->close();    // the accept loop fails, without a stop
        QTRY_COMPARE(int(recorder.failures.size()), 1);
        const std::string line =
            "[tessary][02] Error: " + message_of(recorder.failures.front()).toStdString() + "\n";
        QCOMPARE(capture.text(), line);

        // Accepting on a closed socket fails at once each time, so a worker that kept trying would
        // use up a whole core. It has to wait idly for its stop.
        const double cpu = cpu_seconds_over(500);
        QVERIFY2(cpu < 0.25, qPrintable(QString("CPU seconds over 0.5 s: %1").arg(cpu)));
        QVERIFY(recorder.finished.isEmpty());
        worker->close();
        // The "[21]" text seen when a waiting server is stopped is absent: the wait for a client
        // had already ended with the failure.
        QTRY_COMPARE(recorder.finished, QStringList{"[tessary][22] must_stop"});
        QTRY_VERIFY(worker->isFinished());
    }

    void udp_server_hands_over_socket_and_first_sender()
    {
        auto server = loopback::bound_udp();
        auto queue = std::make_shared<HandOverFifo>();
        auto worker = std::make_shared<UdpServerReceiveProcess>(server, queue, false);
        Recorder recorder(*worker);
        worker->start();
        auto first = loopback::bound_udp();
        auto other = loopback::bound_udp();
        first->sendto("one", server->local_name());
        // The socket and the sender's address are two items. Waiting for both before `other` sends
        // makes certain who was first.
        QVERIFY(loopback::wait_until([&] { return queue->size() == 2; }));
        other->sendto("two", server->local_name());
        QCOMPARE(read_until(*worker, 6), QByteArray("onetwo"));
        first->sendto("three", server->local_name());
        QCOMPARE(read_until(*worker, 5), QByteArray("three"));

        const auto items = queue->items();
        // Still two after three datagrams, so neither the second sender nor a repeat of the first
        // adds anything.
        QCOMPARE(int(items.size()), 2);
        // Compares the pointers: the send side gets the very socket the worker reads from, not
        // another one on the same port.
        QCOMPARE(std::get<SocketPtr>(items.at(0)), server);
        QCOMPARE(std::get<PeerAddress>(items.at(1)), first->local_name());
        worker->close();
        QTRY_COMPARE(recorder.finished, QStringList{"[tessary][20] must_stop"});
    }

    void udp_server_stopped_before_first_datagram_ends_quietly()
    {
        auto server = loopback::bound_udp();
        auto queue = std::make_shared<HandOverFifo>();
        auto worker = std::make_shared<UdpServerReceiveProcess>(server, queue, false);
        Recorder recorder(*worker);
        worker->start();
        // Lets the worker settle into its wait for a first datagram before it is stopped.
        QThread::msleep(60);
        worker->close();
        // It ends on its own: the socket is still open, so no closing wakes the read.
        QTRY_VERIFY(worker->isFinished());
        QVERIFY(!server->is_closed());
        // Closing the socket after the worker has ended must cause no late signal; the wait turns
        // the event loop so that one would be seen.
        server->close();
        QTest::qWait(50);
        // This stop has no farewell text at all, unlike the stop of a server that has already
        // heard a sender.
        QVERIFY(recorder.finished.isEmpty());
        QVERIFY(recorder.failures.empty());
        QCOMPARE(queue->size(), 0);
    }

    void destroying_a_running_worker_stops_it()
    {
        loopback::StdoutCapture capture;
        auto server = loopback::bound_tcp();
        auto worker = std::make_shared<TcpServerReceiveProcess>(server, nullptr, false);
        worker->start();
        QVERIFY(loopback::wait_until([&] { return worker->isRunning(); }));
        QElapsedTimer timer;
        timer.start();
        worker.reset(); // sets the flag and waits; a QThread is never destroyed running
        // The wait in the destructor must be bounded: the worker has to notice the flag by itself,
        // as no client ever connects to wake it.
        QVERIFY(timer.elapsed() < 2000);
        capture.restore();
        QCOMPARE(capture.text(), std::string()); // the server's own loop ran, and quietly
    }
};

// Sets up a QCoreApplication, which the queued signals need for their event loop, without any
// display. The .moc include below is required because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestReceiveProcess)
#include "tst_receiveprocess.moc"
