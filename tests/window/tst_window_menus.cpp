// The window's menus against real peers on 127.0.0.1: received bytes as a hex dump, hex
// bytes sent on the text connection, clearing and saving the pane, the byte counters of the
// status bar and the send line's history, driven by real key presses where an operator
// would press keys.

#include "loopback.h"
#include "modalcloser.h"
#include "windowdriver.h"

#include "session/devicereadprocess.h"
#include "session/hexparse.h"
#include "tandrel/sendmenu.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"
#include "tessary/error.h"

#include <QFileDialog>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QtTest>

using tandrel::Window;
using tessary::SocketPtr;

namespace {

using namespace windowdriver;

// The device of the tests: answers every request with these bytes, none of them text.
const QByteArray ANSWER("\x00\x01\xFE\xFF\x41\x42\x0D\x0A", 8);

// The bytes a pane holds: hex dump lines read back from their hex columns, other lines
// taken as Latin-1 text. Line breaks are left out: the tests' text has none of its own.
struct PaneBytes {
    QByteArray bytes;
    int dump_lines = 0;
    int text_bytes = 0;
};

PaneBytes bytes_in_pane(const Window &window)
{
    static const QRegularExpression dump_line(QStringLiteral("^[0-9A-F]{8}  "));
    PaneBytes found;
    for (QTextBlock block = window.rx_text->text_window->document()->firstBlock(); block.isValid();
         block = block.next()) {
        const QString line = block.text();
        if (!dump_line.match(line).hasMatch()) {
            found.bytes += line.toLatin1();
            found.text_bytes += line.size();
            continue;
        }
        ++found.dump_lines;
        for (const QString &pair :
             line.mid(10, 16 * 3 - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            found.bytes += char(pair.toInt(nullptr, 16));
    }
    return found;
}

// Closes the dialogs that Save, Capture and Repeat open, as an operator who changes their mind.
class FileDialogCloser {
public:
    FileDialogCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                ++closed;
                dialog->reject();
            }
        });
        timer.start(10);
    }
    int closed = 0;

private:
    QTimer timer;
};

} // namespace

class TestWindowMenus : public QObject, private windowdriver::WindowFixture {
    Q_OBJECT

private:
    // A TCP client window connected to a listener of the test; returns the peer's end.
    SocketPtr connect_client(Eol eol)
    {
        auto listener = loopback::bound_tcp();
        listener->listen(1);
        window->eol_buttons->mode_buttons[eol]->setChecked(true);
        window->remote_host->iplineEdit->setText(QString::fromLatin1(loopback::HOST));
        window->remote_host->portLineEdit->setText(QString::number(listener->local_name().port));
        connect_window();
        if (window->session().state() != tandrel::Session::State::Connected)
            return nullptr;
        return listener->accept();
    }

    // Puts text into the send line and presses Send; true once the Send flow has ended.
    bool send(const QString &text)
    {
        window->tx_text->text_line->setText(text);
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        return windowdriver::wait_for_flow_end(*window);
    }

    quint64 received() const { return window->session().counters().received; }

private slots:
    void initTestCase() { enter_scratch_dir(); }

    void init()
    {
        open_window();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanup() { close_window(); }

    // Each menu entry with its shortcut, pressed while the send line has the focus.
    void shortcuts_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("dialog"); // opens one, which the operator cancels
        const auto row = [](const char *name, const char *menu, const char *entry, const char *keys,
                            bool checkable, bool dialog) {
            QTest::newRow(name) << menu << entry << QKeySequence(keys) << checkable << dialog;
        };
        row("save", "File", "Save Received Data...", "Ctrl+S", false, true);
        row("capture", "File", "Capture to File...", "Ctrl+Shift+L", true, true);
        row("quit", "File", "Quit", "Ctrl+Q", false, false);
        row("hex view", "View", "Received Data as Hex", "Ctrl+Shift+H", true, false);
        row("timestamps", "View", "Timestamps", "Ctrl+Shift+T", true, false);
        row("sent data", "View", "Show Sent Data", "Ctrl+Shift+D", true, false);
        row("clear", "View", "Clear Received Data", "Ctrl+L", false, false);
        row("find", "View", "Find...", "Ctrl+F", false, false);
        row("find next", "View", "Find Next", "F3", false, false);
        row("find previous", "View", "Find Previous", "Shift+F3", false, false);
        row("hex send", "Send", "Send as Hex Bytes", "Ctrl+Shift+B", true, false);
        row("escapes", "Send", "Interpret Escapes", "Ctrl+Shift+E", true, false);
        row("repeat", "Send", "Repeat Send...", "Ctrl+R", false, true);
    }

    void shortcuts()
    {
        QFETCH(QString, menu);
        QFETCH(QString, entry);
        QFETCH(QKeySequence, keys);
        QFETCH(bool, checkable);
        QFETCH(bool, dialog);
        QAction *action = nullptr;
        for (QAction *top : window->menuBar()->actions())
            if (top->text().remove(QLatin1Char('&')) == menu)
                for (QAction *item : top->menu()->actions())
                    if (item->text().remove(QLatin1Char('&')) == entry)
                        action = item;
        QVERIFY2(action, qPrintable(menu + " > " + entry));
        QCOMPARE(action->shortcut(), keys);
        QCOMPARE(action->isCheckable(), checkable);
        QVERIFY(!action->isChecked()); // additions are off when the window opens

        window->read(QStringLiteral("kept\n"));
        window->tx_text->text_line->setFocus();
        QSignalSpy triggered(action, &QAction::triggered);
        FileDialogCloser dialogs;
        QTest::keySequence(window->tx_text->text_line, keys);
        QTRY_COMPARE(triggered.count(), 1);
        if (dialog)
            QTRY_COMPARE(dialogs.closed, 1);
        // A capture cancelled in its dialog does not run.
        QCOMPARE(action->isChecked(), checkable && action != window->menus->capture_action);
        QCOMPARE(window->isVisible(), action != window->menus->quit_action);
        QCOMPARE(pane_text().isEmpty(), action == window->menus->clear_action);
    }

    // The device answers bytes that are not text: with hex view on every one of them shows,
    // offsets running on across answers; "48 49 0d" sent as hex reaches it as H, I, CR and
    // the line ending. The counters count both ways; a Clear starts the dump again at 0.
    void hex_view_and_hex_send_with_a_binary_device()
    {
        window->menus->hex_view_action->setChecked(true); // before Connect: the new poller takes it
        SocketPtr peer = connect_client(CrLf);
        QVERIFY(peer);
        window->send_menu->hex_send_action->setChecked(true);
        for (int i = 1; i <= 5; ++i) {
            QVERIFY(send(QStringLiteral("48 49 0d")));
            QCOMPARE(loopback::recv_exactly(peer, 5), QByteArray("HI\r\r\n"));
            peer->send(ANSWER);
            // Each answer is a burst of its own, and so reaches the pane as its own chunk.
            QTRY_COMPARE(received(), quint64(8 * i));
        }
        const QString bytes = QStringLiteral("00 01 FE FF 41 42 0D 0A");
        const QString full =
            bytes + QLatin1Char(' ') + bytes + QStringLiteral("  |....AB......AB..|\n");
        const QString last =
            bytes + QString(8 * 3, QLatin1Char(' ')) + QStringLiteral("  |....AB..|");
        QTRY_COMPARE(pane_text(),
                     QStringLiteral("00000000  ") + full + QStringLiteral("00000010  ") + full
                         + QStringLiteral("00000020  ") + last);
        QCOMPARE(window->session().counters().sent, quint64(25));
        QCOMPARE(window->status->counters_label->text(),
                 QString::fromUtf8("Received 40 B \u00B7 Sent 25 B"));

        window->tx_text->text_line->setFocus();
        QTest::keyClick(window->tx_text->text_line, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(pane_text().isEmpty());
        peer->send(ANSWER);
        QTRY_COMPARE(pane_text(), QStringLiteral("00000000  ") + last);
        QCOMPARE(received(), quint64(48)); // a Clear leaves the counters alone

        // What the engine says of an ended connection is not the device's: not shown.
        window->connect_buttons->click_disconnect();
        QTest::qWait(50);
        QCOMPARE(pane_text(), QStringLiteral("00000000  ") + last);

        // The next Connect counts from zero.
        SocketPtr again = connect_client(CrLf);
        QVERIFY(again);
        QCOMPARE(window->status->counters_label->text(),
                 QString::fromUtf8("Received 0 B \u00B7 Sent 0 B"));
    }

    // Hex send: the bytes as written plus the line ending as its bytes; text that is not hex
    // sends nothing, says why, stays in the line, and the next good text goes out.
    void hex_send_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("eol");
        QTest::addColumn<QByteArray>("expected"); // empty: refused
        QTest::newRow("pairs with blanks, CRLF")
            << "48 49 0d" << int(CrLf) << QByteArray("HI\r\r\n");
        QTest::newRow("groups, no ending") << "4849 0D" << int(None) << QByteArray("HI\r");
        QTest::newRow("00 and FF, LF") << "ff 00" << int(Lf) << QByteArray("\xFF\x00\n", 3);
        QTest::newRow("empty: the ending alone") << "" << int(Cr) << QByteArray("\r");
        QTest::newRow("not a hex digit") << "4G" << int(Cr) << QByteArray();
        QTest::newRow("odd digit count") << "48 490" << int(Cr) << QByteArray();
    }

    void hex_send()
    {
        QFETCH(QString, text);
        QFETCH(int, eol);
        QFETCH(QByteArray, expected);
        SocketPtr peer = connect_client(Eol(eol));
        QVERIFY(peer);
        window->send_menu->hex_send_action->setChecked(true);
        QVERIFY(send(text));
        QCOMPARE(window->tx_text->text(), text);
        if (!expected.isEmpty()) {
            QCOMPARE(loopback::recv_exactly(peer, expected.size()), expected);
            QCOMPARE(window->session().counters().sent, quint64(expected.size()));
            return;
        }
        QVERIFY(loopback::stays_silent(peer, 0.2));
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Not sent: ") + tandrel::parse_hex_bytes(text).reason);
        QCOMPARE(window->session().counters().sent, quint64(0));
        QCOMPARE(window->session().state(), tandrel::Session::State::Connected);
        QVERIFY(send(QStringLiteral("41")));
        const QByteArray next = QByteArray("A") + (eol == Cr ? "\r" : "");
        QCOMPARE(loopback::recv_exactly(peer, next.size()), next);
    }

    // Hex view switched on and off while the device sends: every byte shows once, in the
    // dump or as text, in order. Each switch comes while a burst is on its way to the window:
    // the read side has taken it while the window's event loop stood still.
    void switching_hex_view_loses_no_byte()
    {
        SocketPtr peer = connect_client(Cr);
        QVERIFY(peer);
        QPlainTextEdit *pane = window->rx_text->text_window;
        pane->setMaximumBlockCount(0); // every line kept for the check
        const QFont text_font = pane->font();
        constexpr int BURSTS = 4;
        constexpr int BURST_SIZE = 8000;
        QByteArray sent;
        for (int burst = 0; burst < BURSTS; ++burst) {
            QByteArray bytes(BURST_SIZE, Qt::Uninitialized);
            for (int i = 0; i < BURST_SIZE; ++i)
                bytes[i] = char('a' + (sent.size() + i) % 26);
            peer->send(bytes);
            sent += bytes;
            // The read side holds the burst (this thread's event loop stands still).
            QVERIFY(loopback::wait_until([&] { return !window->session().received_everything(); }));
            QVERIFY(received() < quint64(sent.size())); // taken, not yet shown
            window->menus->hex_view_action->toggle();
            QVERIFY(process_until([&] { return received() == quint64(sent.size()); }));
        }
        QVERIFY(!window->menus->hex_view_action->isChecked());
        QTRY_COMPARE(bytes_in_pane(*window).bytes, sent);
        const PaneBytes shown = bytes_in_pane(*window);
        QVERIFY(shown.dump_lines >= BURST_SIZE / 16 / 2); // both forms were shown
        QVERIFY(shown.text_bytes >= BURST_SIZE / 2);
        QCOMPARE(pane->font(), text_font); // hex view's fixed-pitch font given back
    }

    // A long stream in hex view: the pane keeps the last lines of its dump, each byte at its
    // offset, however little of the dump was laid out.
    void hex_view_keeps_the_tail_of_a_long_dump()
    {
        window->menus->hex_view_action->setChecked(true);
        SocketPtr peer = connect_client(Cr);
        QVERIFY(peer);
        QByteArray sent(2500 * 16 + 3, Qt::Uninitialized); // 2501 lines, the last unfinished
        for (int i = 0; i < sent.size(); ++i)
            sent[i] = char(i * 13);
        peer->send(sent);
        const QPlainTextEdit *pane = window->rx_text->text_window;
        const int kept = pane->maximumBlockCount();
        const int first_shown = (2501 - kept) * 16;
        QTRY_COMPARE(bytes_in_pane(*window).bytes, sent.mid(first_shown));
        QCOMPARE(pane->document()->blockCount(), kept);
        QVERIFY(pane->document()->firstBlock().text().startsWith(
            QStringLiteral("%1  ").arg(first_shown, 8, 16, QLatin1Char('0')).toUpper()));
    }

    // Text mode is as before, and a chunk that is not text, dropped there, is still counted.
    void text_view_counts_what_it_cannot_show()
    {
        SocketPtr peer = connect_client(Cr);
        QVERIFY(peer);
        peer->send("ok\n");
        QTRY_COMPARE(pane_text(), QStringLiteral("ok\n"));
        peer->send(ANSWER);
        QTRY_COMPARE(received(), quint64(3 + ANSWER.size()));
        QCOMPARE(pane_text(), QStringLiteral("ok\n"));
    }

    // Up and Down on the send line recall what was sent, typed and sent as an operator does;
    // text that was refused is not kept but comes back as the draft.
    void history_with_keys()
    {
        SocketPtr peer = connect_client(None);
        QVERIFY(peer);
        QLineEdit *line = window->tx_text->text_line;
        for (const char *text : {"first", "second"}) {
            line->clear();
            QTest::keyClicks(line, QString::fromLatin1(text));
            QTest::mouseClick(window->send_button, Qt::LeftButton);
            QVERIFY(windowdriver::wait_for_flow_end(*window));
        }
        QCOMPARE(loopback::recv_exactly(peer, 11), QByteArray("firstsecond"));
        QCOMPARE(line->text(), QStringLiteral("second"));
        QTest::keyClick(line, Qt::Key_Up);
        QCOMPARE(line->text(), QStringLiteral("first"));
        QTest::keyClick(line, Qt::Key_Up);
        QCOMPARE(line->text(), QStringLiteral("first"));
        QTest::keyClick(line, Qt::Key_Down);
        QCOMPARE(line->text(), QStringLiteral("second"));

        window->send_menu->hex_send_action->setChecked(true);
        line->clear();
        QTest::keyClicks(line, QStringLiteral("4G"));
        QTest::mouseClick(window->send_button, Qt::LeftButton);
        QVERIFY(windowdriver::wait_for_flow_end(*window));
        QTest::keyClick(line, Qt::Key_Up);
        QCOMPARE(line->text(), QStringLiteral("second"));
        QTest::keyClick(line, Qt::Key_Down);
        QCOMPARE(line->text(), QStringLiteral("4G"));
    }

    // Before any Connect, Save writes the pane's text whole, replacing an older file; a file
    // that cannot be written gives a warning and leaves nothing behind.
    void save_before_any_connect()
    {
        window->read(QString::fromUtf8("caf\xC3\xA9\nline two"));
        const QString path = scratch_path(QStringLiteral("received.txt"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(4096, 'x'));
        }
        ModalCloser closer;
        QSignalSpy saved_signal(window->menus, &tandrel::WindowMenus::saved);
        window->menus->save_received_data_to(path);
        QTRY_COMPARE(saved_signal.count(), 1);
        QCOMPARE(saved_signal[0][0].toString(), QString());
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("caf\xC3\xA9\nline two"));
        QVERIFY(closer.texts.isEmpty());

        const QString missing = scratch_path(QStringLiteral("no/such/dir/received.txt"));
        window->menus->save_received_data_to(missing);
        QTRY_COMPARE(saved_signal.count(), 2);
        QVERIFY(!saved_signal[1][0].toString().isEmpty());
        QCOMPARE(closer.texts.size(), 1);
        QCOMPARE(closer.titles.first(), QStringLiteral("Warning"));
        QVERIFY2(closer.texts.first().contains(missing), qPrintable(closer.texts.first()));
        QVERIFY(!QFile::exists(missing));
    }
};

QTEST_MAIN(TestWindowMenus)
#include "tst_window_menus.moc"
