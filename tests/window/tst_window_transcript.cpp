// The transcript as the operator reads it: times and both directions in the pane against an
// echoing device, the views switched while data streams, finding in a capped pane, saving all
// that came since Connect, and a word in the status bar for what text view cannot show.

#include "loopback.h"
#include "modalcloser.h"
#include "rawpeer.h"

#include "windowdriver.h"
#include <csignal>
#include <sys/resource.h>

#include "session/capturefile.h"
#include "tandrel/findbar.h"
#include "tandrel/receivedpane.h"
#include "tandrel/statusview.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QToolButton>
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

// Lines as the pane breaks them: at each CR LF, lone CR and LF; the empty rest after a last
// line end is none.
QStringList pane_lines_of(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What each direction said, gathered from marked lines (with or without their times): the
// text after each mark, one direction's lines joined, and the notes of the tool's own, one
// each. Fails the test at a line without a mark.
struct Said {
    QString sent;
    QString received;
    QStringList notes;
};

Said said_in(const QStringList &lines)
{
    static const QRegularExpression marked(QStringLiteral(
        "^(?:\\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d+\\.\\d{3} | {20})?([<>*]) (.*)$"));
    Said said;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = marked.match(line);
        if (!match.hasMatch()) {
            QTest::qFail(qPrintable("a line without its mark: \"" + line + '"'), __FILE__,
                         __LINE__);
            return said;
        }
        if (match.captured(1) == QLatin1String("*"))
            said.notes << match.captured(2);
        else
            (match.captured(1) == QLatin1String(">") ? said.sent : said.received) +=
                match.captured(2);
    }
    return said;
}

QString without_line_ends(QString text)
{
    return text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}

QString read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

tandrel::TranscriptEntry transcript_entry(tandrel::Direction direction, const QByteArray &bytes,
                                          bool continues, qint64 time_ms)
{
    tandrel::TranscriptEntry entry;
    entry.direction = direction;
    entry.bytes = bytes;
    entry.text = QString::fromUtf8(bytes);
    entry.continues = continues;
    entry.time_ms = time_ms;
    return entry;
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
        // Disconnect is a timed line of the tool's own.
        QTest::mouseClick(window->connect_buttons->disconnect_button, Qt::LeftButton);
        QTRY_VERIFY(pane_text().endsWith(QStringLiteral(" * disconnected\n")));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+\\d+\\.\\d{3} "
                                              "\\* disconnected$"))
                .match(lines_of(pane_text()).last())
                .hasMatch(),
            qPrintable(lines_of(pane_text()).last()));
    }

    // A server's clients come and go, each marked where it happened among what they sent: in
    // the pane (with Show Sent Data), in a saved file and in a capture, which reads them back
    // as notes. With the marks off, the pane shows the device's lines alone.
    void a_servers_clients_are_marked()
    {
        window->menus->show_sent_action->setChecked(true);
        const QString capture = scratch_path(QStringLiteral("clients.log"));
        QVERIFY(window->menus->capture_to(capture));
        const int port = open_tcp_server();
        QVERIFY(port);
        auto first = loopback::RawPeer::connect_to(port);
        QVERIFY(first);
        first->send("one\n");
        QTRY_VERIFY(pane_text().contains(QStringLiteral("< one")));
        const int first_port = first->local_port();
        first->close_orderly();
        QTRY_VERIFY(status_text().contains(QStringLiteral("waiting for the next client")));
        auto second = loopback::RawPeer::connect_to(port);
        QVERIFY(second);
        second->send("two\n");
        QTRY_VERIFY(pane_text().contains(QStringLiteral("< two")));
        const int second_port = second->local_port();
        second->reset();
        QTRY_VERIFY(status_text().contains(QStringLiteral("reset the connection")));

        const auto client = [](int peer_port) {
            return QStringLiteral("client 127.0.0.1:%1").arg(peer_port);
        };
        const QStringList notes{QStringLiteral("connected: TCP Server on 127.0.0.1:%1").arg(port),
                                client(first_port) + QStringLiteral(" connected"),
                                client(first_port) + QStringLiteral(" disconnected"),
                                client(second_port) + QStringLiteral(" connected"),
                                client(second_port) + QStringLiteral(" reset the connection")};
        QTRY_COMPARE(said_in(pane_lines_of(pane_text())).notes, notes);
        const QStringList in_order = pane_lines_of(pane_text());
        QCOMPARE(in_order.indexOf(QStringLiteral("< one")), 2);
        QCOMPARE(in_order.indexOf(QStringLiteral("< two")), 5);

        const QString path = scratch_path(QStringLiteral("clients.txt"));
        QSignalSpy saved(window->menus, &tandrel::WindowMenus::saved);
        window->menus->save_received_data_to(path);
        QTRY_COMPARE(saved.count(), 1);
        QCOMPARE(pane_lines_of(read_file(path)), in_order);

        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const tandrel::CaptureReading reading = tandrel::read_capture(file.readAll());
        QCOMPARE(reading.error, QString());
        QStringList captured;
        for (const tandrel::CaptureEntry &entry : reading.entries)
            if (entry.direction == tandrel::Direction::Note)
                captured << QString::fromUtf8(entry.bytes);
        QCOMPARE(captured, notes);

        window->menus->show_sent_action->setChecked(false);
        auto third = loopback::RawPeer::connect_to(port);
        QVERIFY(third);
        third->send("three\n");
        QTRY_VERIFY(pane_text().endsWith(QStringLiteral("three\n")));
        QVERIFY(!pane_text().contains(QStringLiteral("* ") + client(third->local_port())));
        // The client's reset is reported at Disconnect, as after every reset.
        ModalCloser report;
        window->connect_buttons->click_disconnect();
        QTRY_COMPARE(report.texts.size(), 1);
        QVERIFY2(report.texts[0].contains(QStringLiteral("ConnectionResetError")),
                 qPrintable(report.texts[0]));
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
        tandrel::FindBar &bar = window->find_bar();
        QVERIFY(!bar.isVisible());
        window->menus->find_action->trigger();
        QVERIFY(bar.isVisible());
        QTest::keyClicks(bar.text, QStringLiteral("word95 "));
        QCOMPARE(window->rx_text->text_window->textCursor().selectedText(),
                 QStringLiteral("word95 "));
        QCOMPARE(bar.count->text(), QStringLiteral("1 of 1"));
        bar.text->setText(QStringLiteral("word3 "));
        QVERIFY(!bar.find_next()); // pushed out
        QCOMPARE(bar.count->text(), QStringLiteral("no match"));
        bar.text->setText(QStringLiteral("even"));
        QVERIFY(bar.find_next());
        QCOMPARE(bar.count->text(), QStringLiteral("38 of 40")); // word96 of 22 to 100
        const int first = window->rx_text->text_window->textCursor().position();
        QVERIFY(bar.find_next());
        QCOMPARE(bar.count->text(), QStringLiteral("39 of 40"));
        QVERIFY(window->rx_text->text_window->textCursor().position() > first);
        window->menus->find_previous_action->trigger();
        QCOMPARE(window->rx_text->text_window->textCursor().position(), first);
        QCOMPARE(bar.count->text(), QStringLiteral("38 of 40"));
        QVERIFY(bar.find_next());
        QVERIFY(bar.find_next());
        QCOMPARE(bar.count->text(), QStringLiteral("40 of 40"));
        QVERIFY(bar.find_next()); // around to the first
        QCOMPARE(bar.count->text(), QStringLiteral("1 of 40"));
        bar.match_case->setChecked(true);
        QVERIFY(!bar.find_next());
        QCOMPARE(bar.count->text(), QStringLiteral("no match"));
        bar.text->setText(QStringLiteral("EVEN"));
        QVERIFY(bar.find_next());
        QTest::keyClick(bar.text, Qt::Key_Escape);
        QVERIFY(!bar.isVisible());
    }

    // A match that the find bar selects stays selected and in view while lines arrive, even
    // in the pane's last page, and no line is dropped under it meanwhile; back at the end the
    // pane keeps its 80 lines again, and the count follows the lines that come and go.
    void find_holds_its_match_while_lines_arrive()
    {
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QPlainTextEdit &pane = *window->rx_text->text_window;
        const auto read_lines = [&](int from, int to) {
            for (int i = from; i <= to; ++i)
                window->read(QStringLiteral("line %1%2\n").arg(i).arg(i % 10 ? "" : " TEN"));
        };
        read_lines(1, 80);
        tandrel::FindBar &bar = window->find_bar();
        window->menus->find_action->trigger();
        QTest::keyClicks(bar.text, QStringLiteral("line 78"));
        QCOMPARE(pane.textCursor().selectedText(), QStringLiteral("line 78"));
        QCOMPARE(bar.count->text(), QStringLiteral("1 of 1"));
        QVERIFY(!window->received->following());
        const QRect match = pane.cursorRect();
        read_lines(81, 95);
        QCOMPARE(pane.textCursor().selectedText(), QStringLiteral("line 78"));
        QCOMPARE(pane.cursorRect(), match);
        QVERIFY(window->received->newer_notice().isVisible());
        QCOMPARE(pane.document()->firstBlock().text(), QStringLiteral("line 2")); // as before

        bar.text->setText(QStringLiteral("TEN"));
        QVERIFY(bar.find_next());
        QCOMPARE(bar.count->text(), QStringLiteral("8 of 9")); // 10 to 90
        QTest::keyClick(&pane, Qt::Key_End);
        QVERIFY(window->received->following());
        QCOMPARE(pane.blockCount(), 80);
        QTRY_COMPARE(bar.count->text(), QStringLiteral("7 of 8")); // 20 to 90 are kept
        window->read(QStringLiteral("line 100 TEN\n"));
        for (int i = 96; i <= 125; ++i) // 20, 30 and 40 leave the pane's top
            window->read(QStringLiteral("line %1\n").arg(i));
        QTRY_COMPARE(bar.count->text(), QStringLiteral("4 of 6"));
        QCOMPARE(pane.textCursor().selectedText(), QStringLiteral("TEN"));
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
        // The Connect's note, then every line.
        QCOMPARE(lines.size(), 187);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+0\\.000 "
                                              "\\* connected: TCP Client to 127\\.0\\.0\\.1:\\d+$"))
                .match(lines.first())
                .hasMatch(),
            qPrintable(lines.first()));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\+\\d\\.\\d{3} line 0$"))
                     .match(lines.at(1))
                     .hasMatch(),
                 qPrintable(lines.at(1)));
        QVERIFY(lines.last().endsWith(QStringLiteral(" line 185")));
    }

    // The temporary files' folder fills while the device sends (here: a file size limit,
    // which fails the write the same way): the status bar says at once that Save will lack
    // what comes; Save then writes what was kept, its first line saying what is missing, and
    // the status bar says it too.
    void save_when_the_temporary_folder_fills()
    {
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = 200 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        QByteArray stream;
        for (int i = 0; stream.size() < 600 * 1024; ++i)
            stream += "line " + QByteArray::number(i).rightJustified(6, '0') + '\n';
        peer->send(stream);
        QTRY_COMPARE(window->session().counters().received, quint64(stream.size()));
        const bool said = QTest::qWaitFor(
            [&] { return transient_text().startsWith("Not kept for Save from now on ("); }, 5000);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &before), 0);
        QVERIFY2(said, qPrintable(transient_text()));

        const QString path = scratch_path(QStringLiteral("kept.txt"));
        QSignalSpy saved(window->menus, &tandrel::WindowMenus::saved);
        window->menus->save_received_data_to(path);
        QTRY_COMPARE(saved.count(), 1);
        QCOMPARE(saved[0][0].toString(), QString());
        QVERIFY2(transient_text().startsWith(QStringLiteral("Saved without the last ")),
                 qPrintable(transient_text()));
        const QString file = read_file(path);
        const int first_end = file.indexOf(QLatin1Char('\n'));
        const QString first = file.left(first_end);
        static const QRegularExpression note(
            QStringLiteral("^\\[what was sent and received from \\d{4}-\\d\\d-\\d\\d "
                           "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} on was "
                           "not kept \\(.+\\): the last (\\d+) bytes are missing\\]$"));
        const QRegularExpressionMatch match = note.match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        // After it, what was kept: the stream's start, intact.
        const QByteArray kept = file.mid(first_end + 1).toUtf8();
        QVERIFY(kept.size() > 1000);
        QVERIFY(stream.startsWith(kept));
        QCOMPARE(qint64(kept.size()) + match.captured(1).toLongLong(), qint64(stream.size()));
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

    // A send between two received pieces, whatever the line endings of both sides: in the
    // pane and in a saved file every line holds one direction's bytes under its mark, nothing
    // is lost; each entry is one line of a capture. The second received piece continues the
    // first (a burst handed over in parts), which starts a line, or ends after a CR or an LF.
    void directions_stay_apart_data()
    {
        QTest::addColumn<QByteArray>("ending");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const std::pair<const char *, QByteArray> endings[] = {
            {"CR", "\r"}, {"LF", "\n"}, {"CRLF", "\r\n"}, {"none", ""}};
        const struct {
            const char *name;
            QByteArray before;
            QByteArray after;
        } starts[] = {{"mid-line", "line 1\nline 2 par", "t\nline 3\n"},
                      {"after CR", "line 1\nline 2\r", "\nline 3\r\n"},
                      {"after LF", "line 1\nline 2\n", "line 3\n"}};
        for (const auto &[name, ending] : endings)
            for (const auto &start : starts)
                QTest::addRow("sent %s, received %s", name, start.name)
                    << ending << start.before << start.after;
    }

    void directions_stay_apart()
    {
        QFETCH(QByteArray, ending);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        using tandrel::Direction;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const tandrel::TranscriptEntries entries = {
            transcript_entry(Direction::Received, before, false, now),
            transcript_entry(Direction::Sent, "hello" + ending, false, now + 10),
            transcript_entry(Direction::Received, after, true, now + 20),
            transcript_entry(Direction::Received, "line 4\n", false, now + 30)};
        const QString received = without_line_ends(QString::fromUtf8(before + after + "line 4"));
        window->session().store().append(entries);
        for (const bool timestamps : {false, true}) {
            window->menus->clear_action->trigger();
            window->menus->timestamps_action->setChecked(timestamps);
            window->menus->show_sent_action->setChecked(true);
            window->received->show_entries(entries);
            const Said in_pane = said_in(pane_lines_of(pane_text()));
            QCOMPARE(in_pane.sent, QStringLiteral("hello"));
            QCOMPARE(in_pane.received, received);

            const QString path = scratch_path(QStringLiteral("directions.txt"));
            QSignalSpy saved(window->menus, &tandrel::WindowMenus::saved);
            window->menus->save_received_data_to(path);
            QTRY_COMPARE(saved.count(), 1);
            const QString file = read_file(path);
            QCOMPARE(file.count(QLatin1String("hello") + QString::fromLatin1(ending)), 1);
            const Said in_file = said_in(pane_lines_of(file));
            QCOMPARE(in_file.sent, QStringLiteral("hello"));
            QCOMPARE(in_file.received, received);
            // An editor's lines too: an LF ends every one that holds a sent byte.
            for (const QString &line : file.split(QLatin1Char('\n')))
                QVERIFY2(!line.contains(QLatin1String("hello")) || !line.contains('<'),
                         qPrintable(line));
        }
        for (const tandrel::TranscriptEntry &entry : entries) {
            const QByteArray line = tandrel::capture_line(entry);
            QCOMPARE(line.count('\n'), 1);
            QVERIFY(line.endsWith('\n'));
            QVERIFY(!line.contains('\r'));
            QVERIFY(line.contains(entry.direction == Direction::Sent ? " > " : " < "));
        }
    }

    // The device of the bench: a line every 30 ms without a pause, and a Send with CR amid it,
    // times and sent data shown. Every line of the pane, of a saved file and of the capture
    // carries the direction its bytes came from.
    void a_streaming_device_and_a_send()
    {
        auto peer = connect_tcp_client(Cr);
        QVERIFY(peer);
        window->rx_text->text_window->setMaximumBlockCount(0); // every line kept for the check
        window->menus->timestamps_action->setChecked(true);
        window->menus->show_sent_action->setChecked(true);
        const QString capture = scratch_path(QStringLiteral("stream.log"));
        QVERIFY(window->menus->capture_to(capture));
        constexpr int LINES = 100;
        QByteArray streamed;
        std::thread device([&] {
            for (int i = 0; i < LINES; ++i) {
                const QByteArray line = "line " + QByteArray::number(i).rightJustified(3, '0');
                peer->send(line + '\n');
                streamed += line;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        QTest::qWait(800);
        const bool sent = send(QStringLiteral("hello stream"));
        device.join();
        QVERIFY(sent);
        QCOMPARE(peer->recv_exactly(13), QByteArray("hello stream\r"));
        QTRY_VERIFY_WITH_TIMEOUT(pane_text().contains(QStringLiteral("line 099")), 5000);
        const Said in_pane = said_in(pane_lines_of(pane_text()));
        QCOMPARE(in_pane.sent, QStringLiteral("hello stream"));
        QCOMPARE(in_pane.received, QString::fromLatin1(streamed));

        const QString path = scratch_path(QStringLiteral("stream.txt"));
        QSignalSpy saved(window->menus, &tandrel::WindowMenus::saved);
        window->menus->save_received_data_to(path);
        QTRY_COMPARE(saved.count(), 1);
        const Said in_file = said_in(pane_lines_of(read_file(path)));
        QCOMPARE(in_file.sent, QStringLiteral("hello stream"));
        QCOMPARE(in_file.received, QString::fromLatin1(streamed));

        window->menus->capture_action->trigger(); // off
        QFile file(capture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const tandrel::CaptureReading reading = tandrel::read_capture(file.readAll());
        QCOMPARE(reading.error, QString());
        QByteArray captured[2];
        for (const tandrel::CaptureEntry &entry : reading.entries)
            captured[entry.direction == tandrel::Direction::Sent] += entry.bytes;
        QCOMPARE(captured[1], QByteArray("hello stream\r"));
        QCOMPARE(QString::fromLatin1(captured[0]).remove(QLatin1Char('\n')),
                 QString::fromLatin1(streamed));
    }

    // Show Control Characters: the device's line ends and control bytes as escapes, bytes that
    // are not UTF-8 in place as \xNN, in the pane and in a saved file alike; off, such a piece
    // is left out again.
    void control_characters_shown()
    {
        QVERIFY(!window->menus->control_characters_action->isChecked());
        auto peer = connect_tcp_client();
        QVERIFY(peer);
        window->menus->control_characters_action->setChecked(true);
        peer->send(QByteArray("PING\r\n\x01\xFF\tok\n", 12));
        const QString shown = QStringLiteral("PING\\r\\n\n\\x01\\xFF\\tok\\n\n");
        QTRY_COMPARE(pane_text(), shown);
        QCOMPARE(transient_text(), QString()); // nothing was left out
        const QString path = scratch_path(QStringLiteral("controls.txt"));
        QSignalSpy saved(window->menus, &tandrel::WindowMenus::saved);
        window->menus->save_received_data_to(path);
        QTRY_COMPARE(saved.count(), 1);
        QCOMPARE(read_file(path), shown);

        window->menus->control_characters_action->setChecked(false);
        peer->send(QByteArray("\xFE\n", 2));
        QTRY_VERIFY(transient_text().contains(QStringLiteral("2 bytes")));
        peer->send("plain\r\n");
        QTRY_COMPARE(pane_text(), shown + QStringLiteral("plain\n"));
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
