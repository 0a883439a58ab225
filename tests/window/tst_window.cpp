#include "windowdriver.h"

#include "session/messages.h"
#include "session/transcriptformat.h"
#include "tandrel/receivedpane.h"
#include "tandrel/statusview.h"
#include "tandrel/window.h"
#include "tandrel/windowmenus.h"

#include <QtTest>

#include <QInputDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QToolButton>
#include <QToolTip>

using tandrel::Window;

class TestWindow : public QObject, private windowdriver::WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase() { enter_scratch_dir(); }
    void init() { open_window(); }
    void opening();
    void grid();
    void tables();
    void looks();
    void read_appends_at_end();
    void read_keeps_last_lines();
    void read_breaks_very_long_lines();
    void pane_shows_several_lines_data();
    void pane_shows_several_lines();
    void pane_follows_the_end_unless_scrolled_away();
    void scrollback();
    void pane_lays_out_the_newest_of_a_flood();
    void every_view_lays_out_the_newest_of_a_flood_data();
    void every_view_lays_out_the_newest_of_a_flood();
    void status_bar_outside_the_grid();
    void status_bar_fits_a_narrow_window();
    void alert();
    void cleanup();
};

void TestWindow::cleanup() { close_window(); }

void TestWindow::opening()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("Tandrel (0.2.0)"));
    QCOMPARE(window->size(), QSize(600, 500));
    QCOMPARE(window->mode_buttons->get_selected(), 0);
    QCOMPARE(window->eol_buttons->get_selected(), 0);
    QCOMPARE(
        window->local_host->iplineEdit->text(),
        tandrel::HostLineEdit::choose_local_address(QNetworkInterface::allAddresses()).toString());
    QCOMPARE(window->local_host->portLineEdit->text(), QStringLiteral("8000"));
    QCOMPARE(window->remote_host->get_host().value_or("<null>"),
             QStringLiteral("192.168.1.100:8234"));
    QVERIFY(window->rx_text->text_window->toPlainText().isEmpty());
    QVERIFY(window->tx_text->text().isEmpty());
    QVERIFY(!window->send_button->isEnabled());
    QVERIFY(window->connect_buttons->connect_button->isEnabled());
    QVERIFY(!window->connect_buttons->disconnect_button->isEnabled());
}

// What the operator sees, from top to bottom: the seven panels under their titles, each
// across the window, and the Send button to the right of the send line.
void TestWindow::grid()
{
    const std::pair<QWidget *, QString> expected[] = {
        {window->mode_buttons, "Select Local Mode"},
        {window->local_host, "Local IP Address and Port"},
        {window->remote_host, "Remote IP Address and Port"},
        {window->connect_buttons, "Connect to Remote Device"},
        {window->rx_text, "Data Received from Remote"},
        {window->eol_buttons, "Select Line Ending to Add When Sending"},
        {window->tx_text, "Data to Send to Remote"},
    };
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    int below = -1;
    for (const auto &[panel, title] : expected) {
        QCOMPARE(qobject_cast<QGroupBox *>(panel)->title(), title);
        QVERIFY(panel->isVisible());
        const QRect shown(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
        QVERIFY2(shown.top() > below, qPrintable(title));
        below = shown.bottom();
    }
    const QRect line(window->tx_text->mapTo(window.get(), QPoint(0, 0)), window->tx_text->size());
    const QRect send(window->send_button->mapTo(window.get(), QPoint(0, 0)),
                     window->send_button->size());
    QVERIFY(send.left() >= line.right());
    QVERIFY(send.top() < line.bottom() && send.bottom() > line.top());
    QCOMPARE(window->send_button->text(), QStringLiteral("Send"));
    // The received pane takes most of the height.
    QVERIFY(window->rx_text->height() > window->height() / 4);
}

// The choices as the panels offer them, in order.
void TestWindow::tables()
{
    QStringList modes, endings;
    for (QRadioButton *button : window->mode_buttons->mode_buttons)
        modes << button->text();
    for (QRadioButton *button : window->eol_buttons->mode_buttons)
        endings << button->text();
    QCOMPARE(modes, (QStringList{"TCP Client", "TCP Server", "UDP Client", "UDP Server"}));
    QCOMPARE(endings, (QStringList{"CR", "LF", "CRLF", "none"}));
}

void TestWindow::looks()
{
    window->rx_text->insertPlainText("kept");
    window->tx_text->text_line->setText("draft");
    window->show_widgets(false);
    QVERIFY(window->send_button->isEnabled());
    for (auto *panel : {window->mode_buttons, window->eol_buttons})
        for (auto *button : panel->mode_buttons)
            QVERIFY(!button->isEnabled());
    for (auto *panel : {window->local_host, window->remote_host}) {
        QVERIFY(!panel->iplineEdit->isEnabled());
        QVERIFY(!panel->portLineEdit->isEnabled());
    }
    QVERIFY(window->tx_text->text_line->isEnabled());
    QVERIFY(!window->tx_text->text_line->isReadOnly());
    QCOMPARE(window->rx_text->text_window->toPlainText(), QStringLiteral("kept"));
    QCOMPARE(window->tx_text->text(), QStringLiteral("draft"));
    // The Connect/Disconnect panel keeps its own state.
    QVERIFY(window->connect_buttons->connect_button->isEnabled());

    window->show_widgets(true);
    QVERIFY(!window->send_button->isEnabled());
    QVERIFY(window->mode_buttons->mode_buttons[3]->isEnabled());
    QVERIFY(window->remote_host->portLineEdit->isEnabled());
}

void TestWindow::read_appends_at_end()
{
    window->read("abc");
    window->read("def\nsecond");
    // The operator puts the cursor at the start and selects a word.
    QTextCursor cursor = window->rx_text->text_window->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    window->rx_text->text_window->setTextCursor(cursor);
    window->read(" line\n");
    QCOMPARE(window->rx_text->text_window->toPlainText(), QStringLiteral("abcdef\nsecond line\n"));
}

void TestWindow::read_keeps_last_lines()
{
    for (int i = 1; i <= 100; ++i)
        window->read(QString(i == 1 ? "line %1" : "\nline %1").arg(i));
    QTextDocument *document = window->rx_text->text_window->document();
    QCOMPARE(document->blockCount(), 80);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("line 21"));
    QCOMPARE(document->lastBlock().text(), QStringLiteral("line 100"));
}

// A line longer than the pane shows in one piece continues on the next pane line, counted
// across pieces of received text; nothing is lost, and a character beyond the BMP stays whole.
void TestWindow::read_breaks_very_long_lines()
{
    const int max = tandrel::ReceivedPane::MAX_LINE_LENGTH;
    window->read(QStringLiteral("short\n") + QString(max - 1, QLatin1Char('a')));
    window->read(QString::fromUtf8("\xF0\x9F\x98\x80")); // one character, two UTF-16 units
    window->read(QString(2 * max, QLatin1Char('b')) + QStringLiteral("\nnext"));
    QTextDocument *document = window->rx_text->text_window->document();
    QStringList lines;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        lines << block.text();
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("short"));
    QCOMPARE(lines[1], QString(max - 1, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80"));
    QCOMPARE(lines[2], QString(max, QLatin1Char('b')));
    QCOMPARE(lines[3], QString(max, QLatin1Char('b')));
    QCOMPARE(lines[4], QStringLiteral("next"));
}

// Lines of the pane's font that fit into its visible area.
static int visible_lines(const Window &window)
{
    const QPlainTextEdit *pane = window.rx_text->text_window;
    return pane->viewport()->height() / pane->fontMetrics().lineSpacing();
}

// The received text keeps room for several lines at the opening size, under the window's
// menu bar and above its status bar, also in hex view's font; spare height goes to the pane.
void TestWindow::pane_shows_several_lines_data()
{
    QTest::addColumn<bool>("hexView");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("atLeast");
    QTest::newRow("opening size") << false << 500 << 6;
    QTest::newRow("opening size, hex view") << true << 500 << 6;
    QTest::newRow("taller window") << false << 800 << 20;
}

void TestWindow::pane_shows_several_lines()
{
    QFETCH(bool, hexView);
    QFETCH(int, height);
    QFETCH(int, atLeast);
    window->menus->hex_view_action->setChecked(hexView);
    window->resize(600, height);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->height(), height);
    QVERIFY(window->menuBar()->isVisible());
    QVERIFY(window->menuBar()->height() > 0);
    QVERIFY(window->statusBar()->isVisible());
    QVERIFY2(visible_lines(*window) >= atLeast,
             qPrintable(QString::number(visible_lines(*window))));
    // Nothing else is squeezed below what it asks for.
    for (QGroupBox *panel : window->centralWidget()->findChildren<QGroupBox *>())
        QVERIFY2(panel->height() >= panel->minimumSizeHint().height(), qPrintable(panel->title()));
}

namespace {

// The text of the pane's line at the top of its view.
QString top_line(const QPlainTextEdit &pane)
{
    return pane.cursorForPosition(QPoint(0, 0)).block().text();
}

// The number in the notice that lines wait below ("▼ 65 lines below ..."), or -1.
int lines_said_below(const tandrel::ReceivedPane &received)
{
    if (!received.newer_notice().isVisible())
        return -1;
    static const QRegularExpression number(QStringLiteral("(\\d+) lines? below"));
    return number.match(received.newer_notice().text()).captured(1).toInt();
}

} // namespace

// At its end the pane follows the newest line, even through a burst beyond its cap. Scrolled
// away it stays on the lines it shows while lines arrive (beyond its cap: none is dropped
// under the view meanwhile) and says how many wait below; End, Ctrl+End, the notice or
// scrolling back to the end each follow the newest again, with the pane's 80 lines.
void TestWindow::pane_follows_the_end_unless_scrolled_away()
{
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QPlainTextEdit *pane = window->rx_text->text_window;
    const tandrel::ReceivedPane &received = *window->received;
    QScrollBar *bar = pane->verticalScrollBar();
    int next = 1;
    const auto read_lines = [&](int count) {
        for (const int last = next + count; next < last; ++next)
            window->read(QStringLiteral("line %1\n").arg(next));
    };
    const auto newest_in_view = [&] {
        const QTextCursor newest(pane->document()->lastBlock().previous());
        return pane->viewport()->rect().contains(pane->cursorRect(newest));
    };
    read_lines(40);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(received.following());

    for (const int way_back : {0, 1, 2, 3}) {
        bar->setValue(bar->maximum() - 5); // the operator scrolls up a little
        QVERIFY(!received.following());
        QVERIFY(!received.newer_notice().isVisible()); // nothing new yet
        const QString studied = top_line(*pane);
        read_lines(60); // beyond the cap of 80
        QCOMPARE(top_line(*pane), studied);
        QVERIFY(pane->blockCount() > Window::MAX_RX_LINES);
        QVERIFY(!newest_in_view());
        // The 60 new lines, and the few the operator scrolled up past.
        const int below = lines_said_below(received);
        QVERIFY2(below >= 60 && below <= 65, qPrintable(received.newer_notice().text()));
        switch (way_back) {
        case 0:
            QTest::keyClick(pane, Qt::Key_End);
            break;
        case 1:
            QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
            break;
        case 2:
            QTest::mouseClick(&received.newer_notice(), Qt::LeftButton);
            break;
        case 3:
            bar->setValue(bar->maximum());
            break;
        }
        QVERIFY(received.following());
        QVERIFY(newest_in_view());
        QVERIFY(!received.newer_notice().isVisible());
        QCOMPARE(pane->blockCount(), Window::MAX_RX_LINES);
        read_lines(3);
        QVERIFY(newest_in_view());
        QCOMPARE(bar->value(), bar->maximum());
    }
    QCOMPARE(pane->document()->lastBlock().previous().text(),
             QStringLiteral("line %1").arg(next - 1));
}

// View, Scrollback: 80 lines when the window opens, as many as the operator asks up to
// 100,000; fewer drop the oldest at once.
void TestWindow::scrollback()
{
    QPlainTextEdit *pane = window->rx_text->text_window;
    QCOMPARE(pane->maximumBlockCount(), Window::MAX_RX_LINES);
    QCOMPARE(window->received->line_cap(), 80);
    int asked = 0;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            QCOMPARE(dialog->intValue(), pane->maximumBlockCount());
            QCOMPARE(dialog->intMaximum(), 100000);
            dialog->setIntValue(asked);
            dialog->accept();
        }
    });
    answer.start(10);
    asked = 100000;
    window->menus->scrollback_action->trigger();
    QCOMPARE(window->received->line_cap(), 100000);
    QString lines;
    for (int i = 1; i <= 120000; ++i)
        lines += QStringLiteral("line %1\n").arg(i);
    window->read(lines);
    QCOMPARE(pane->blockCount(), 100000);
    QCOMPARE(pane->document()->firstBlock().text(), QStringLiteral("line 20002"));
    asked = 50;
    window->menus->scrollback_action->trigger();
    QCOMPARE(pane->blockCount(), 50);
    QCOMPARE(pane->document()->firstBlock().text(), QStringLiteral("line 119952"));
}

// A pane that keeps 100,000 lines, given more at once than one write lays out, in text and in
// hex: the newest lines go in, after a line that says how many were left out; what the pane
// held stays above it.
void TestWindow::pane_lays_out_the_newest_of_a_flood()
{
    tandrel::ReceivedPane &received = *window->received;
    received.set_line_cap(tandrel::ReceivedPane::MAX_LINE_CAP);
    constexpr int LINES = 10000;
    constexpr int MOST = tandrel::ReceivedPane::MAX_LINES_PER_WRITE;
    QByteArray flood;
    for (int i = 0; i < LINES; ++i)
        flood += "n" + QByteArray::number(i) + '\n';
    tandrel::TranscriptEntry entry;
    entry.bytes = flood;
    entry.text = QString::fromLatin1(flood);
    static const QRegularExpression note(QStringLiteral("^\\[([\\d,. ]+) lines not shown here"));
    const auto left_out = [](const QString &line) {
        return note.match(line)
            .captured(1)
            .remove(QRegularExpression(QStringLiteral("\\D")))
            .toInt();
    };

    window->read(QStringLiteral("held\n"));
    received.show_entries({entry});
    QStringList lines = pane_text().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("held"));
    QCOMPARE(left_out(lines.value(1)), LINES - MOST);
    QCOMPARE(lines.value(2), QStringLiteral("n%1").arg(LINES - MOST));
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("n%1").arg(LINES - 1));
    QCOMPARE(lines.size(), 2 + MOST + 1);

    window->menus->clear_action->trigger();
    window->menus->hex_view_action->setChecked(true);
    entry.bytes = QByteArray(16 * LINES, 'x');
    received.show_entries({entry});
    QTRY_VERIFY(!received.gathering());
    lines = pane_text().split(QLatin1Char('\n'));
    const int skipped = left_out(lines.value(0));
    QVERIFY2(skipped >= LINES - MOST - 1 && skipped <= LINES - MOST, qPrintable(lines.value(0)));
    QVERIFY(lines.value(1).startsWith(
        QStringLiteral("%1").arg(16 * skipped, 8, 16, QLatin1Char('0')).toUpper()));
    QVERIFY(lines.value(lines.size() - 2)
                .startsWith(
                    QStringLiteral("%1").arg(16 * (LINES - 1), 8, 16, QLatin1Char('0')).toUpper()));
}

void TestWindow::every_view_lays_out_the_newest_of_a_flood_data()
{
    QTest::addColumn<bool>("timestamps");
    QTest::addColumn<bool>("show_sent");
    QTest::addColumn<bool>("control_characters");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<int>("cap");
    const struct {
        const char *name;
        bool t, s, c, h;
    } views[] = {{"Timestamps", true, false, false, false},
                 {"Show Sent Data", false, true, false, false},
                 {"Show Control Characters", false, false, true, false},
                 {"Timestamps, Hex View", true, false, false, true}};
    for (const auto &view : views)
        for (const int cap : {tandrel::Window::MAX_RX_LINES, tandrel::ReceivedPane::MAX_LINE_CAP})
            QTest::addRow("%s, %d lines", view.name, cap)
                << view.t << view.s << view.c << view.h << cap;
}

// Short lines faster than the pane lays them out, with a send and a note among them, in the
// views that lay out lines one by one: the pane lays out only what it shows, and that is the
// newest lines exactly as Save lays them out; a pane keeping many says how many it left out.
void TestWindow::every_view_lays_out_the_newest_of_a_flood()
{
    QFETCH(bool, timestamps);
    QFETCH(bool, show_sent);
    QFETCH(bool, control_characters);
    QFETCH(bool, hex);
    QFETCH(int, cap);
    tandrel::ReceivedPane &received = *window->received;
    received.set_line_cap(cap);
    window->menus->timestamps_action->setChecked(timestamps);
    window->menus->show_sent_action->setChecked(show_sent);
    window->menus->control_characters_action->setChecked(control_characters);
    window->menus->hex_view_action->setChecked(hex);
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    tandrel::TranscriptEntries entries;
    int line = 0;
    for (int piece = 0; piece < 12; ++piece) {
        tandrel::TranscriptEntry entry;
        entry.time_ms = start + 10 * line;
        entry.continues = piece % 3 != 0;
        for (int i = 0; i < 500; ++i, ++line) {
            if (i > 0)
                entry.line_starts.append({int(entry.bytes.size()), start + 10 * line});
            entry.bytes += QByteArray::number(line).rightJustified(8, '0') + '\n';
        }
        entry.text = QString::fromLatin1(entry.bytes);
        entries << entry;
        if (piece == 5) {
            tandrel::TranscriptEntry sent;
            sent.time_ms = start + 10 * line;
            sent.direction = tandrel::Direction::Sent;
            sent.bytes = "PING\r\n";
            sent.text = QStringLiteral("PING\r\n");
            entries << sent << tandrel::note_entry(start + 10 * line + 1, QStringLiteral("note"));
        }
    }
    tandrel::TranscriptFormatter formatter(received.view());
    QString whole;
    for (const tandrel::TranscriptEntry &entry : entries)
        for (const tandrel::FormattedText &piece : formatter.format(entry))
            whole += piece.text;
    QStringList expected = whole.split(QLatin1Char('\n'));
    expected.removeLast(); // after the last line end

    received.show_entries(entries);
    QTRY_VERIFY(!received.gathering());
    QStringList lines = pane_text().split(QLatin1Char('\n'));
    lines.removeLast();
    const int shown = qMin(cap, tandrel::ReceivedPane::MAX_LINES_PER_WRITE) - 1;
    if (cap > tandrel::ReceivedPane::MAX_LINES_PER_WRITE) {
        static const QRegularExpression note(
            QStringLiteral("^\\[([\\d,. ]+) lines not shown here"));
        int at = 0;
        while (at < lines.size() && !note.match(lines[at]).hasMatch())
            ++at;
        at = at < lines.size() ? at : -1;
        QVERIFY2(at >= 0, qPrintable(lines.mid(0, 3).join(QLatin1Char('\n'))));
        const int left_out = note.match(lines[at])
                                 .captured(1)
                                 .remove(QRegularExpression(QStringLiteral("\\D")))
                                 .toInt();
        QVERIFY2(qAbs(left_out - (int(expected.size()) - (int(lines.size()) - at - 1))) <= 2,
                 qPrintable(lines[at]));
        lines = lines.mid(at + 1);
    }
    QVERIFY2(lines.size() >= shown, qPrintable(QString::number(lines.size())));
    QCOMPARE(lines.mid(lines.size() - shown), expected.mid(expected.size() - shown));
}

void TestWindow::status_bar_outside_the_grid()
{
    QVERIFY(window->status->status_label);
    QCOMPARE(window->status->status_label->text(), QStringLiteral("Not connected"));
    QVERIFY(!window->centralWidget()->isAncestorOf(window->status->status_label));
    QVERIFY(window->statusBar()->isAncestorOf(window->status->status_label));
}

// At the opening width a long passing message and a long status are cut short with their
// whole text in their tips, beside the state's word, activity and counters that stay whole.
void TestWindow::status_bar_fits_a_narrow_window()
{
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->width(), 600);
    tandrel::StatusView &status = *window->status;
    status.set_rules_on(3);
    const QString message = QStringLiteral("Received 11 bytes that are not UTF-8 text: Received "
                                           "Data as Hex or Show Control Characters shows them");
    status.show_transient(message);
    QCOMPARE(window->statusBar()->currentMessage(), message);
    QTRY_VERIFY(status.message_label->isVisible());
    QVERIFY(!status.status_label->isVisible());
    QVERIFY(status.activity_label->isVisible());
    const auto right_of = [](const QWidget *widget) { return widget->geometry().right(); };
    QVERIFY(status.state_label->isVisible());
    QCOMPARE(status.state_label->text(), QStringLiteral("\u25CF Not connected"));
    QVERIFY(status.state_label->width() >= status.state_label->sizeHint().width());
    QVERIFY(right_of(status.state_label) < status.message_label->x());
    QVERIFY(right_of(status.message_label) < status.activity_label->x());
    QVERIFY(right_of(status.activity_label) < status.counters_label->x());
    QVERIFY(right_of(status.counters_label) < window->statusBar()->width());
    QCOMPARE(status.counters_label->width(), status.counters_label->sizeHint().width());
    QCOMPARE(status.activity_label->text(), QStringLiteral("Answers: 3 on"));
    QVERIFY(!status.activity_label->elided());
    QCOMPARE(status.message_label->text(), message);
    QVERIFY(status.message_label->elided());
    QVERIFY(status.message_label->shown_text().endsWith(QChar(0x2026)));

    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), status.message_label->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(status.message_label, &tip);
    QTRY_COMPARE(QToolTip::text(), message);
    QToolTip::hideText();

    window->statusBar()->clearMessage();
    QVERIFY(!status.state_label->isVisible()); // the status says it itself
    QVERIFY(status.status_label->isVisible());
    QVERIFY(!status.message_label->isVisible());
    QCOMPARE(status.status_label->text(), QStringLiteral("Not connected"));
    QTRY_VERIFY(!status.status_label->elided());
}

void TestWindow::alert()
{
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            QCOMPARE(box->parentWidget(), window.get());
            QCOMPARE(box->icon(), QMessageBox::Warning);
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(20);
    window->show_alert("Something went wrong");
    QCOMPARE(title, QStringLiteral("Warning"));
    QCOMPARE(text, QStringLiteral("Something went wrong"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
