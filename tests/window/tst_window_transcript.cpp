// The transcript as the operator reads it: times and both directions in the pane against an
// echoing device, the views switched while data streams, finding in a capped pane, saving all
// that came since Connect, and a word in the status bar for what text view cannot show.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"
#include "windowdriver.h"

#include "session/capturefile.h"
#include "tandrel/findbar.h"
#include "tandrel/statusview.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <thread>

using loopback::RawPeer;

namespace {

using namespace windowdriver;

// Sends back whatever it receives, until it is destroyed.
class Echo {
public:
    explicit Echo(RawPeer &peer)
        : thread_([this, &peer] {
              while (!stop_) {
                  const QByteArray got = peer.recv_exactly(1, 20);
                  if (!got.isEmpty())
                      peer.send(got);
              }
          })
    {
    }
    ~Echo()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

QStringList lines_of(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestWindowTranscript : public QObject, private WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // Each exchange: a timed, marked sent line, then its timed, marked answer.
    void timed_exchanges_with_an_echoing_device()
    {
        auto peer = connect_tcp_client(Lf);
        QVERIFY(peer);
        Echo echo(*peer);
        window->menus->timestamps_action->setChecked(true);
        window->menus->show_sent_action->setChecked(true);
        for (const char *word : {"alpha", "beta", "gamma"}) {
            QVERIFY(send(QString::fromLatin1(word)));
            QTRY_VERIFY(pane_text().contains(QStringLiteral("< %1").arg(QLatin1String(word))));
        }
        const QStringList lines = lines_of(pane_text());
        QCOMPARE(lines.size(), 6);
        const QRegularExpression timed(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d+\\.\\d{3} ([<>]) (\\w+)$"));
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch match = timed.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(1), QString::fromLatin1(i % 2 == 0 ? ">" : "<"));
            QCOMPARE(match.captured(2),
                     QString::fromLatin1(std::array{"alpha", "beta", "gamma"}[i / 2]));
        }
    }

    // Switching the views while a device streams numbered lines: every line shows once, in
    // order, whatever the view it arrived in.
    void views_switched_while_data_streams()
    {
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        window->rx_text->text_window->setMaximumBlockCount(0); // every line kept for the check
        std::atomic<bool> done{false};
        std::thread device([&] {
            for (int i = 0; i < 300; ++i) {
                peer->send(QByteArray("n") + QByteArray::number(i) + '\n');
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            done = true;
        });
        QAction *toggles[] = {window->menus->timestamps_action, window->menus->show_sent_action};
        for (int round = 0; !done && round < 400; ++round) {
            toggles[round % 2]->toggle();
            QTest::qWait(7);
        }
        device.join();
        QTRY_VERIFY(pane_text().contains(QStringLiteral("n299")));
        QTest::qWait(300);
        static const QRegularExpression number(QStringLiteral("n(\\d+)$"));
        int expected = 0;
        for (const QString &line : lines_of(pane_text())) {
            const QRegularExpressionMatch match = number.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QCOMPARE(match.captured(1).toInt(), expected++);
        }
        QCOMPARE(expected, 300);
    }

    // Find looks at what the pane shows: lines pushed out by the cap are not found.
    void find_in_a_capped_pane()
    {
        for (int i = 1; i <= 100; ++i)
            window->read(QStringLiteral("word%1 %2\n").arg(i).arg(i % 2 ? "odd" : "EVEN"));
        tandrel::FindBar &bar = *window->find_bar;
        QVERIFY(!bar.isVisible());
        window->menus->find_action->trigger();
        QVERIFY(bar.isVisible());
        QTest::keyClicks(bar.text, QStringLiteral("word95 "));
        QCOMPARE(window->rx_text->text_window->textCursor().selectedText(),
                 QStringLiteral("word95 "));
        bar.text->setText(QStringLiteral("word3 "));
        QVERIFY(!bar.find_next()); // pushed out
        bar.text->setText(QStringLiteral("even"));
        QVERIFY(bar.find_next());
        const int first = window->rx_text->text_window->textCursor().position();
        QVERIFY(bar.find_next());
        QVERIFY(window->rx_text->text_window->textCursor().position() > first);
        window->menus->find_previous_action->trigger();
        QCOMPARE(window->rx_text->text_window->textCursor().position(), first);
        bar.match_case->setChecked(true);
        QVERIFY(!bar.find_next());
        bar.text->setText(QStringLiteral("EVEN"));
        QVERIFY(bar.find_next());
        QTest::keyClick(bar.text, Qt::Key_Escape);
        QVERIFY(!bar.isVisible());
    }

    // Save writes everything since Connect as the view shows it, not only the pane's lines.
    void save_writes_everything_since_connect()
    {
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        QByteArray stream;
        for (int i = 0; i < 186; ++i)
            stream += "line " + QByteArray::number(i) + '\n';
        peer->send(stream);
        QTRY_VERIFY(pane_text().contains(QStringLiteral("line 185")));
        QCOMPARE(lines_of(pane_text()).size(), 79);
        window->menus->timestamps_action->setChecked(true);

        const QString path = scratch_path(QStringLiteral("everything.txt"));
        QSignalSpy saved(window->menus, &tandrel::WindowMenus::saved);
        window->menus->save_received_data_to(path);
        QTRY_COMPARE(saved.count(), 1);
        QCOMPARE(saved[0][0].toString(), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = lines_of(QString::fromUtf8(file.readAll()));
        QCOMPARE(lines.size(), 186);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+0\\.000 line 0$"))
                .match(lines.first())
                .hasMatch(),
            qPrintable(lines.first()));
        QVERIFY(lines.last().endsWith(QStringLiteral(" line 185")));
    }

    // A capture taken during an exchange holds both directions in order, with times and every
    // byte, whatever the pane shows; the status bar says it runs; unchecking ends it.
    void capture_holds_the_whole_exchange()
    {
        auto peer = connect_tcp_client(CrLf);
        QVERIFY(peer);
        Echo echo(*peer);
        const QString path = scratch_path(QStringLiteral("exchange.log"));
        QVERIFY(window->menus->capture_to(path));
        QVERIFY(window->menus->capture_action->isChecked());
        QVERIFY(window->status->activity_label->text().startsWith(QStringLiteral("Capture: ")));
        QVERIFY(window->status->activity_label->toolTip().endsWith(QStringLiteral("exchange.log")));
        for (const char *word : {"one", "two"}) {
            QVERIFY(send(QString::fromLatin1(word)));
            QTRY_VERIFY(pane_text().contains(QString::fromLatin1(word)));
        }
        peer->send(QByteArray("\x00\xFF", 2));
        QTRY_COMPARE(window->session().counters().received, quint64(5 + 5 + 2));
        window->menus->capture_action->trigger(); // off
        QVERIFY(!window->capture().status().running);
        QVERIFY(window->status->activity_label->isHidden());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const tandrel::CaptureReading reading = tandrel::read_capture(file.readAll());
        QCOMPARE(reading.error, QString());
        QStringList seen;
        for (const tandrel::CaptureEntry &entry : reading.entries)
            seen << QString::fromLatin1(entry.direction == tandrel::Direction::Sent ? ">" : "<")
                    + QString::fromLatin1(entry.bytes.toHex());
        QCOMPARE(
            seen,
            (QStringList{">6f6e650d0a", "<6f6e650d0a", ">74776f0d0a", "<74776f0d0a", "<00ff"}));
        for (int i = 1; i < reading.entries.size(); ++i)
            QVERIFY(reading.entries[i].time_ms >= reading.entries[i - 1].time_ms);
    }

    // Bytes that text view cannot show are not dropped without a word.
    void undecodable_bytes_are_announced()
    {
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        peer->send(QByteArray("\x01\xFF\xFE\x00 binary", 11));
        QTRY_VERIFY(transient_text().contains(QStringLiteral("11 bytes")));
        QVERIFY(transient_text().contains(QStringLiteral("Received Data as Hex")));
        QCOMPARE(pane_text(), QString());
    }
};

QTEST_MAIN(TestWindowTranscript)
#include "tst_window_transcript.moc"
