/*
 * Drives the main window and its panels directly through their public members, without a network
 * peer. The tests check the opening state, the grid, the label tables, the two looks set by
 * show_widgets(), the receive pane fed by read(), and the warning box. A fresh Window is built in
 * each test that needs one, so text and cursor positions do not carry over. Sizes and limits come
 * partly from constants of Window and partly from literals, which have to change along with the
 * program.
 */
#include "tandrel/mainwindow.h"
#include "tandrel/messages.h"

#include <QtTest>

#include <QMessageBox>
#include <QNetworkInterface>
#include <QTextBlock>

using tandrel::Window;

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void opening();
    void grid();
    void tables();
    void looks();
    void read_appends_at_end();
    void read_keeps_last_lines();
    void read_breaks_very_long_lines();
    void alert();
    void cleanup();
};

void TestMainWindow::cleanup()
{
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                         [](QWidget *w) { return w->isVisible(); }));
}

void TestMainWindow::opening()
{
    Window window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Tandrel (0.2.0)"));
    QCOMPARE(window.geometry(), QRect(100, 100, 600, 500));
    // Row 7, column 1 is the cell where grid() finds the Send button, the last widget placed.
    QCOMPARE(window.row, 7);
    QCOMPARE(window.column, 1);
    QCOMPARE(window.mode_buttons->get_selected(), 0);
    QCOMPARE(window.mode_buttons->mode_buttons[0]->text(), QStringLiteral("TCP Client"));
    QCOMPARE(window.eol_buttons->get_selected(), 0);
    QCOMPARE(window.eol_buttons->mode_buttons[0]->text(), QStringLiteral("CR"));
    // The address depends on the machine running the test, so the expected text comes from the
    // same chooser applied to this machine's addresses.
    QCOMPARE(window.local_host->iplineEdit->text(),
             tandrel::HostLineEdit::choose_local_address(QNetworkInterface::allAddresses()).toString());
    QCOMPARE(window.local_host->portLineEdit->text(), QStringLiteral("8000"));
    // value_or turns a missing host into a readable "<null>" in the failure message, where reading
    // an empty optional directly would be undefined.
    QCOMPARE(window.remote_host->get_host().value_or("<null>"), QStringLiteral("192.168.1.100:8234"));
    QVERIFY(window.rx_text->text_window->toPlainText().isEmpty());
    QVERIFY(window.tx_text->text().isEmpty());
    QCOMPARE(window.send_button->text(), QStringLiteral("Send"));
    QVERIFY(!window.send_button->isEnabled());
    QVERIFY(window.connect_buttons->connect_button->isEnabled());
    QVERIFY(!window.connect_buttons->disconnect_button->isEnabled());
}

void TestMainWindow::grid()
{
    Window window;
    QGridLayout *grid = window.layout;
    QCOMPARE(window.centralWidget()->layout(), grid);
    const std::pair<QWidget *, QString> expected[] = {
        {window.mode_buttons, "Select Local Mode"},
        {window.local_host, "Local IP Address and Port"},
        {window.remote_host, "Remote IP Address and Port"},
        {window.connect_buttons, "Connect to Remote Device"},
        {window.rx_text, "Data Received from Remote"},
        {window.eol_buttons, "Select Line Ending to Add When Sending"},
        {window.tx_text, "Data to Send to Remote"},
    };
    // Row 0 stays empty, so the panel with index i sits in row i + 1 below.
    for (int column = 0; column < grid->columnCount(); ++column)
        QVERIFY(!grid->itemAtPosition(0, column));
    for (int i = 0; i < 7; ++i) {
        QLayoutItem *item = grid->itemAtPosition(i + 1, 0);
        QVERIFY(item);
        QCOMPARE(item->widget(), expected[i].first);
        QCOMPARE(qobject_cast<QGroupBox *>(item->widget())->title(), expected[i].second);
        QCOMPARE(item->widget()->parentWidget(), window.centralWidget());
        // Row 7 (i = 6) is left out because the Send button stands in its second column.
        if (i < 6)
            QVERIFY(!grid->itemAtPosition(i + 1, 1));
        int r, c, rs, cs;
        // itemAtPosition() also finds an item through a cell it merely spans, so the spans are
        // read separately to prove that a panel fills one cell.
        grid->getItemPosition(grid->indexOf(item->widget()), &r, &c, &rs, &cs);
        QCOMPARE(rs, 1);
        QCOMPARE(cs, 1);
    }
    QCOMPARE(grid->itemAtPosition(7, 1)->widget(), window.send_button);
    // Seven panels and the Send button make eight; a widget added twice or left over would show
    // here.
    QCOMPARE(grid->count(), 8);
    QCOMPARE(window.rx_text->text_window->maximumBlockCount(), Window::MAX_RX_LINES);
}

void TestMainWindow::tables()
{
    namespace m = tandrel::messages;
    // Labels and names run in parallel: index 1 is "TCP Server" here and "tcps" in MODE_NAMES.
    // Reordering one list without the other would pair a label with the wrong mode. The same holds
    // for the two line ending lists.
    QCOMPARE(m::to_list(m::MODE_LABELS),
             (QStringList{"TCP Client", "TCP Server", "UDP Client", "UDP Server"}));
    QCOMPARE(m::to_list(m::MODE_NAMES), (QStringList{"tcpc", "tcps", "udpc", "udps"}));
    QCOMPARE(m::to_list(m::EOL_LABELS), (QStringList{"CR", "LF", "CRLF", "none"}));
    QCOMPARE(m::to_list(m::EOL_NAMES), (QStringList{"\r", "\n", "\r\n", ""}));
}

void TestMainWindow::looks()
{
    Window window;
    // Text is placed in both panes first, to prove that switching the look clears neither.
    window.rx_text->insertPlainText("kept");
    window.tx_text->text_line->setText("draft");
    // False gives the look for an open connection: sending is possible and the settings are
    // locked. True, further down, gives back the state a new window has.
    window.show_widgets(false);
    QVERIFY(window.send_button->isEnabled());
    for (auto *panel : {window.mode_buttons, window.eol_buttons})
        for (auto *button : panel->mode_buttons)
            QVERIFY(!button->isEnabled());
    for (auto *panel : {window.local_host, window.remote_host}) {
        QVERIFY(!panel->iplineEdit->isEnabled());
        QVERIFY(!panel->portLineEdit->isEnabled());
    }
    QVERIFY(window.tx_text->text_line->isEnabled());
    QVERIFY(!window.tx_text->text_line->isReadOnly());
    QCOMPARE(window.rx_text->text_window->toPlainText(), QStringLiteral("kept"));
    QCOMPARE(window.tx_text->text(), QStringLiteral("draft"));
    // The Connect/Disconnect panel keeps its own state.
    QVERIFY(window.connect_buttons->connect_button->isEnabled());

    window.show_widgets(true);
    QVERIFY(!window.send_button->isEnabled());
    QVERIFY(window.mode_buttons->mode_buttons[3]->isEnabled());
    QVERIFY(window.remote_host->portLineEdit->isEnabled());
}

void TestMainWindow::read_appends_at_end()
{
    Window window;
    window.read("abc");
    window.read("def\nsecond");
    // The operator puts the cursor at the start and selects a word.
    QTextCursor cursor = window.rx_text->text_window->textCursor();
    // An insertion at the widget's own cursor would now replace the selected word at the top.
    // read() has to write at the end of the document wherever the operator's cursor is.
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    // textCursor() returns a copy, so the selection takes effect in the pane only once it is set
    // back.
    window.rx_text->text_window->setTextCursor(cursor);
    window.read(" line\n");
    QCOMPARE(window.rx_text->text_window->toPlainText(), QStringLiteral("abcdef\nsecond line\n"));
}

void TestMainWindow::read_keeps_last_lines()
{
    Window window;
    for (int i = 1; i <= 100; ++i)
        window.read(QString(i == 1 ? "line %1" : "\nline %1").arg(i));
    QTextDocument *document = window.rx_text->text_window->document();
    QCOMPARE(document->blockCount(), 80);
    QCOMPARE(document->firstBlock().text(), QStringLiteral("line 21"));
    QCOMPARE(document->lastBlock().text(), QStringLiteral("line 100"));
}

// A line longer than the pane shows in one piece continues on the next pane line, counted
// across pieces of received text; nothing is lost, and a character beyond the BMP stays whole.
void TestMainWindow::read_breaks_very_long_lines()
{
    Window window;
    const int max = Window::MAX_RX_LINE_LENGTH;
    // The second line is left one short of the limit, so that the next character lands exactly on
    // it.
    window.read(QStringLiteral("short\n") + QString(max - 1, QLatin1Char('a')));
    window.read(QString::fromUtf8("\xF0\x9F\x98\x80")); // one character, two UTF-16 units
    // The line before is full, so the first b opens a new one, and 2 * max of them fill two lines.
    // The newline after the second adds no empty line, which gives five in all.
    window.read(QString(2 * max, QLatin1Char('b')) + QStringLiteral("\nnext"));
    QTextDocument *document = window.rx_text->text_window->document();
    QStringList lines;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        lines << block.text();
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("short"));
    // This line holds max + 1 UTF-16 units: the pair is kept together rather than cut at max
    // units.
    QCOMPARE(lines[1], QString(max - 1, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80"));
    QCOMPARE(lines[2], QString(max, QLatin1Char('b')));
    QCOMPARE(lines[3], QString(max, QLatin1Char('b')));
    QCOMPARE(lines[4], QStringLiteral("next"));
}

void TestMainWindow::alert()
{
    Window window;
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QTimer closer;
    // show_alert() does not return while its box is open, so the box has to be inspected and
    // closed from a timer started beforehand. The timer repeats: a tick that finds no active
    // message box does nothing, and a later one tries again.
    connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            QCOMPARE(box->parentWidget(), &window);
            QCOMPARE(box->icon(), QMessageBox::Warning);
            // The click ends the modal loop and lets show_alert() return to the comparisons below.
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(20);
    window.show_alert("Something went wrong");
    QCOMPARE(title, QStringLiteral("Warning"));
    QCOMPARE(text, QStringLiteral("Something went wrong"));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
