#include "tandrel/mainwindow.h"

#include "session/messages.h"
#include "tandrel/historyrecall.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>

namespace tandrel {

Window::Window(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(messages::window_title());
    setGeometry(100, 100, 600, 500);
    row = 0;
    column = 0;
    create_widgets();
    show_widgets(true);
    status_label = new QLabel(QString::fromUtf8(messages::STATUS_NOT_CONNECTED), this);
    statusBar()->addWidget(status_label, 1);
    counters_label = new QLabel(counters.text(), this);
    statusBar()->addPermanentWidget(counters_label);
    create_menus();
    send_history = new HistoryRecall(tx_text->text_line);
    text_font = rx_text->text_window->font();
    text_wrap = rx_text->text_window->lineWrapMode();
    rx_text->text_window->installEventFilter(this);
    hex_gather.setSingleShot(true);
    hex_gather.setInterval(HEX_GATHER_MS);
    connect(&hex_gather, &QTimer::timeout, this, [this] { flush_hex(); });
    connection = nullptr;
    eol.reset();
    read_device = nullptr;
}

std::pair<int, int> Window::next_row()
{
    ++row;
    column = 0;
    return {row, column};
}

std::pair<int, int> Window::next_column()
{
    ++column;
    return {row, column};
}

void Window::create_widgets()
{
    auto *central = new QWidget(this);
    layout = new QGridLayout(central);
    const auto place = [this](QWidget *widget, std::pair<int, int> cell) {
        layout->addWidget(widget, cell.first, cell.second);
    };

    mode_buttons = new SelectButtons(QString::fromUtf8(messages::CAPTION_MODE),
                                     messages::to_list(messages::MODE_LABELS), central);
    place(mode_buttons, next_row());
    local_host = new HostLineEdit(QString::fromUtf8(messages::CAPTION_LOCAL), std::nullopt,
                                  std::nullopt, central);
    place(local_host, next_row());
    remote_host = new HostLineEdit(QString::fromUtf8(messages::CAPTION_REMOTE),
                                   QString::fromUtf8(messages::DEFAULT_REMOTE_HOST),
                                   QString::fromUtf8(messages::DEFAULT_REMOTE_PORT), central);
    place(remote_host, next_row());
    connect_buttons = new ConnectButtons(
        QString::fromUtf8(messages::CAPTION_CONNECT), [this] { connect_callback(); },
        [this] { disconnect_callback(); }, central);
    place(connect_buttons, next_row());
    rx_text = new ShowTextWindow(QString::fromUtf8(messages::CAPTION_RECEIVED), QString(),
                                 MAX_RX_LINES, central);
    place(rx_text, next_row());
    eol_buttons = new SelectButtons(QString::fromUtf8(messages::CAPTION_EOL),
                                    messages::to_list(messages::EOL_LABELS), central);
    place(eol_buttons, next_row());
    tx_text = new GetTextLine(QString::fromUtf8(messages::CAPTION_SEND_TEXT), QString(), central);
    place(tx_text, next_row());
    send_button = new QPushButton(QString::fromUtf8(messages::SEND_BUTTON), central);
    connect(send_button, &QPushButton::clicked, this, &Window::clicked_send);
    place(send_button, next_column());

    compact_layout();
    setCentralWidget(central);
}

// Qt's default margins and spacing, and a title set above each panel's frame, leave the
// received-text pane a single line at the opening size. Each title sits on its panel's top
// edge instead, and the layouts keep small margins, so the pane gets most of the height.
void Window::compact_layout()
{
    constexpr int MARGIN = 4;
    layout->setContentsMargins(MARGIN, MARGIN, MARGIN, 0);
    layout->setVerticalSpacing(2);
    for (QGroupBox *panel : layout->parentWidget()->findChildren<QGroupBox *>())
        panel->layout()->setContentsMargins(MARGIN, 0, MARGIN, MARGIN / 2);
    layout->parentWidget()->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 3px;"
        " margin-top: 0.5em; padding-top: 0.2em; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
}

void Window::show_widgets(bool show)
{
    mode_buttons->show_widget(show);
    eol_buttons->show_widget(show);
    local_host->show_widget(show);
    remote_host->show_widget(show);
    send_button->setEnabled(!show);
}

namespace {

// data with a line feed inserted wherever a line would grow past max_length characters,
// counting from a last line already current_length long. Line ends in data reset the count;
// a character outside the BMP is never split.
QString break_long_lines(const QString &data, int current_length, int max_length)
{
    QString out;
    out.reserve(data.size() + data.size() / max_length + 1);
    for (const QChar c : data) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            current_length = 0;
        } else if (current_length >= max_length && !c.isLowSurrogate()) {
            out += QLatin1Char('\n');
            current_length = 1;
        } else {
            ++current_length;
        }
        out += c;
    }
    return out;
}

} // namespace

void Window::read(const QString &data)
{
    rx_text->moveCursor(QTextCursor::End);
    const int last_line_length = rx_text->text_window->document()->lastBlock().length() - 1;
    rx_text->insertPlainText(break_long_lines(data, last_line_length, MAX_RX_LINE_LENGTH));
    scroll_to_end();
}

// Inserting does not scroll: the newest text is brought into view.
void Window::scroll_to_end()
{
    QPlainTextEdit *pane = rx_text->text_window;
    pane->ensureCursorVisible();
    pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    // A hex dump that is wider than the pane shows its offsets and bytes first.
    if (pane->lineWrapMode() == QPlainTextEdit::NoWrap)
        pane->horizontalScrollBar()->setValue(0);
}

void Window::show_alert(const QString &text)
{
    QMessageBox::warning(this, QString::fromUtf8(messages::ALERT_TITLE), text, QMessageBox::Ok);
}

} // namespace tandrel
