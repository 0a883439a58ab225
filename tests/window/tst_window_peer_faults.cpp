// Peers that misbehave, seen from the window: a client that connects and closes at once, a
// reset or an orderly close in the middle of a burst, a peer that never pauses, bytes that are
// not UTF-8, and a long line without a line break.
//
// TANDREL_LONG_TESTS=1: the never-pausing peer sends for 20 s instead of 3 s, and under the
// sanitizers the long line is 1 MiB instead of 64 KiB.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "tandrel/receivedpane.h"
#include "tandrel/window.h"
#include "tessary/createconnections.h"
#include "windowdriver.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

using loopback::RawListener;
using loopback::RawPeer;
using tandrel::Window;

namespace {

using loopback::listening;

using namespace windowdriver;

// The longest pause between two runs of the GUI thread's event loop while it lives: a
// timer that should fire every 10 ms.
class Responsiveness {
public:
    Responsiveness()
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            max_gap_ms = qMax(max_gap_ms, now - last_);
            last_ = now;
        });
        timer_.start(10);
    }

    qint64 max_gap_ms = 0;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

// Text of `size` bytes without a line break; every 10 bytes carry their own offset, so a lost
// or reordered piece never compares equal.
QByteArray numbered_text(int size, int first = 0)
{
    QByteArray text;
    text.reserve(size + 10);
    for (int at = first; text.size() < size; at += 10)
        text += QByteArray::number(at).rightJustified(9, '0') + ' ';
    text.truncate(size);
    return text;
}

} // namespace

class TestWindowPeerFaults : public QObject, private WindowFixture {
    Q_OBJECT

private:
    // Processes events until done() holds or five seconds have passed.
    template <typename Condition>
    static bool wait_for(Condition done)
    {
        QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired())
            QTest::qWait(10);
        return done();
    }

    static int error_lines(const std::string &output)
    {
        int count = 0;
        for (const QString &line : QString::fromStdString(output).split(QLatin1Char('\n')))
            count += line.startsWith(QStringLiteral("Error: ")) ? 1 : 0;
        return count;
    }

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // A server goes on serving after a port check (connect and close, as monitoring tools
    // do) and after a client that closed in order: the third client's line is shown, and
    // answered. Disconnect is quiet, and the next Connect serves a new client on the same port.
    void client_that_closes_at_once()
    {
        const int port = open_tcp_server();
        QVERIFY(port);
        auto check = RawPeer::connect_to(port);
        QVERIFY(check);
        check->close_orderly();
        auto first = RawPeer::connect_to(port);
        QVERIFY(first);
        first->send("first\n");
        QTRY_COMPARE(pane_text(), QStringLiteral("first\n"));
        first->close_orderly();
        auto second = RawPeer::connect_to(port);
        QVERIFY(second);
        second->send("shown");
        QTRY_COMPARE(pane_text(), QStringLiteral("first\nshown"));
        QVERIFY(send(QStringLiteral("answer")));
        QCOMPARE(second->recv_exactly(7), QByteArray("answer\r"));
        window->rx_text->text_window->clear();

        ModalCloser closer;
        window->connect_buttons->click_disconnect();
        verify_idle();
        QVERIFY2(closer.texts.isEmpty(), qPrintable(closer.texts.value(0)));

        QCOMPARE(open_tcp_server(port), port);
        auto third = RawPeer::connect_to(port);
        QVERIFY(third);
        third->send("served");
        QTRY_COMPARE(pane_text(), QStringLiteral("served"));
        window->connect_buttons->click_disconnect();
        QVERIFY(closer.texts.isEmpty());
    }

    // A device that ends its connection in the middle of a burst: reset, the burst in progress
    // is lost and the reset is reported once, at Disconnect; closed in good order, what was
    // still pending reaches the pane whole, and nothing is reported.
    void device_ends_mid_burst_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("reset") << true;
        QTest::newRow("closed in order") << false;
    }

    void device_ends_mid_burst()
    {
        QFETCH(bool, reset);
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        peer->send("first");
        QTRY_COMPARE(pane_text(), QStringLiteral("first"));
        const QByteArray rest = numbered_text(3000);
        peer->send(rest);
        if (reset) {
            peer->reset();
            QTRY_COMPARE(window->session().peer_status().link, tandrel::PeerStatus::Link::Reset);
            QTest::qWait(400); // longer than a burst's silence: nothing more comes
            QCOMPARE(pane_text(), QStringLiteral("first"));
        } else {
            peer->close_orderly();
            QTRY_COMPARE(pane_text(), QStringLiteral("first") + QString::fromLatin1(rest));
        }

        ModalCloser closer;
        window->connect_buttons->click_disconnect();
        verify_idle();
        QCOMPARE(closer.texts.size(), reset ? 1 : 0);
        if (reset)
            QVERIFY2(closer.texts.first().contains(QStringLiteral("ConnectionResetError")),
                     qPrintable(closer.texts.first()));
        window->close();
        QCOMPARE(closer.texts.size(), reset ? 1 : 0); // reported once only
    }

    // 100 bytes every 20 ms never leave four read time-outs of silence: the burst's whole
    // lines are handed over as they complete, so the window shows the text while the peer
    // keeps sending, every byte in order, and keeps serving its events. Each piece is a line
    // of its own, so that the pane's cost does not grow with one endless line (see long_line);
    // the pane keeps the last 80 lines, and everything the poller handed to the window is
    // checked as well.
    void peer_that_never_pauses()
    {
        const int seconds = qEnvironmentVariableIntValue("TANDREL_LONG_TESTS") == 1 ? 20 : 3;
        const int pieces = seconds * 50;
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        QString handed_over;
        QObject receiver; // goes first, and with it any chunk still queued for it
        connect(&window->session(), &tandrel::Session::transcript_appended, &receiver,
                [&handed_over](const tandrel::TranscriptEntries &entries) {
                    for (const tandrel::TranscriptEntry &entry : entries)
                        handed_over += entry.text.value_or(QString());
                });
        const auto piece = [](int i) { return numbered_text(99, i * 100) + '\n'; };

        Responsiveness gui;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < pieces; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
                peer->send(piece(i));
            }
            done = true;
        });
        bool shown_while_sending = false;
        while (!done) {
            QTest::qWait(50);
            shown_while_sending = shown_while_sending || (!done && !handed_over.isEmpty());
        }
        sender.join();
        QVERIFY2(shown_while_sending, "nothing was shown while the peer kept sending");

        QString expected;
        for (int i = 0; i < pieces; ++i)
            expected += QString::fromLatin1(piece(i));
        QTRY_COMPARE_WITH_TIMEOUT(handed_over.size(), expected.size(), 20000);
        QVERIFY(handed_over == expected);
        const QStringList last_lines = expected.split(QLatin1Char('\n')).mid(pieces - 79);
        QTRY_COMPARE(pane_text(), last_lines.join(QLatin1Char('\n')));
        qInfo("%d s of sending, %d bytes; longest pause of the GUI thread %lld ms", seconds,
              pieces * 100, static_cast<long long>(gui.max_gap_ms));
        QVERIFY2(gui.max_gap_ms < 1000, qPrintable(QString::number(gui.max_gap_ms)));
    }

    // A chunk that is not UTF-8 is dropped with an "Error: ..." line; later text is shown.
    void bytes_that_are_not_utf8()
    {
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        std::string output;
        bool good_text_shown = false;
        {
            // Nothing may fail while standard output is captured: the test's own report goes
            // there too.
            loopback::StdoutCapture capture;
            peer->send("bad \xff\xfe bytes");
            if (wait_for([&] { return error_lines(capture.text()) > 0; })) {
                peer->send("good text");
                good_text_shown =
                    wait_for([&] { return pane_text() == QStringLiteral("good text"); });
            }
            capture.restore();
            output = capture.text();
        }
        QVERIFY2(good_text_shown, output.c_str());
        QCOMPARE(pane_text(), QStringLiteral("good text"));
        const int error_lines = TestWindowPeerFaults::error_lines(output);
        QVERIFY2(error_lines == 1, output.c_str());
    }

    // A line without a line break reaches the pane whole, in pieces of at most
    // ReceivedPane::MAX_LINE_LENGTH characters, while the window keeps serving its events:
    // the pane never lays out one ever-growing line again for every batch. 1 MiB in a normal
    // build; the sanitizers send 64 KiB unless TANDREL_LONG_TESTS=1 (docs/reliability.md).
    void long_line()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Sanitizers slow the pane several times over; the full megabyte only on request.
        const bool full = qEnvironmentVariableIntValue("TANDREL_LONG_TESTS") == 1;
#else
        const bool full = true;
#endif
        const int size = full ? 1 << 20 : 64 << 10;
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        const QByteArray sent = numbered_text(size);
        Responsiveness gui;
        QElapsedTimer clock;
        clock.start();
        peer->send(sent);
        const auto shown = [this] { return pane_text().remove(QLatin1Char('\n')); };
        const int timeout_ms =
            full ? 240000 : 60000; // a plain name: the macro does not parenthesise
        QTRY_COMPARE_WITH_TIMEOUT(shown().size(), size, timeout_ms);
        const qint64 took = clock.elapsed();
        QVERIFY(shown() == QString::fromLatin1(sent));
        const int pieces = (size + tandrel::ReceivedPane::MAX_LINE_LENGTH - 1)
            / tandrel::ReceivedPane::MAX_LINE_LENGTH;
        QCOMPARE(window->rx_text->text_window->document()->blockCount(), pieces);
        qInfo("%d KiB line: %lld ms to reach the pane; longest pause of the GUI thread %lld ms",
              size >> 10, static_cast<long long>(took), static_cast<long long>(gui.max_gap_ms));
        QVERIFY2(gui.max_gap_ms < 1000, qPrintable(QString::number(gui.max_gap_ms)));
    }
};

QTEST_MAIN(TestWindowPeerFaults)
#include "tst_window_peer_faults.moc"
