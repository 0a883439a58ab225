// The window's menu bar and what it adds to the panels: saving and clearing the received
// data, showing it as a hex dump, sending hex bytes; and the byte counters of the status bar.

#include "session/messages.h"
#include "tandrel/mainwindow.h"

#include "tessary/error.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenuBar>
#include <QSaveFile>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>

namespace tandrel {

namespace {

using messages::text;

QAction *add_action(QMenu *menu, const char *label, const QKeySequence &shortcut)
{
    QAction *action = menu->addAction(text(label));
    action->setShortcut(shortcut);
    return action;
}

} // namespace

void Window::create_menus()
{
    QMenu *file = menuBar()->addMenu(text(messages::MENU_FILE));
    save_action = add_action(file, messages::ACTION_SAVE, QKeySequence(Qt::CTRL + Qt::Key_S));
    connect(save_action, &QAction::triggered, this,
            [this] { tessary::run_guarded([this] { save_received_data(); }); });
    file->addSeparator();
    quit_action = add_action(file, messages::ACTION_QUIT, QKeySequence(Qt::CTRL + Qt::Key_Q));
    connect(quit_action, &QAction::triggered, this, &QWidget::close);

    QMenu *view = menuBar()->addMenu(text(messages::MENU_VIEW));
    hex_view_action =
        add_action(view, messages::ACTION_HEX_VIEW, QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_H));
    hex_view_action->setCheckable(true);
    connect(hex_view_action, &QAction::toggled, this,
            [this](bool on) { tessary::run_guarded([this, on] { set_hex_view(on); }); });
    clear_action = add_action(view, messages::ACTION_CLEAR, QKeySequence(Qt::CTRL + Qt::Key_L));
    connect(clear_action, &QAction::triggered, this,
            [this] { tessary::run_guarded([this] { clear_received_data(); }); });

    QMenu *send = menuBar()->addMenu(text(messages::MENU_SEND));
    hex_send_action =
        add_action(send, messages::ACTION_HEX_SEND, QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_B));
    hex_send_action->setCheckable(true);
}

void Window::save_received_data()
{
    const QString path = QFileDialog::getSaveFileName(this, text(messages::SAVE_DIALOG_TITLE),
                                                      QString(), text(messages::SAVE_FILTER));
    if (!path.isEmpty())
        save_received_data_to(path);
}

bool Window::save_received_data_to(const QString &path)
{
    flush_hex();
    const QByteArray data = rx_text->text_window->toPlainText().toUtf8();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) {
        show_transient(text(messages::STATUS_SAVED).arg(QDir::toNativeSeparators(path)));
        return true;
    }
    const QString reason = file.errorString();
    file.cancelWriting();
    show_alert(text(messages::SAVE_FAILED).arg(QDir::toNativeSeparators(path), reason));
    return false;
}

void Window::clear_received_data()
{
    // What is still gathered was received before the Clear: it goes too.
    hex_gather.stop();
    hex_pending.clear();
    hex_section = false;
    hex_dump.reset();
    rx_text->text_window->clear();
}

void Window::set_hex_view(bool on)
{
    if (read_device)
        read_device->set_raw(on);
    QPlainTextEdit *pane = rx_text->text_window;
    // Bytes already gathered still belong to the dump under way; a new dump starts at 0.
    flush_hex();
    if (on) {
        close_hex_section();
        fit_hex_font();
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    } else {
        // The dump ends at the first text that arrives: chunks taken in hex view may still
        // be on their way.
        pane->setFont(text_font);
        pane->setLineWrapMode(text_wrap);
    }
    scroll_to_end();
}

// A fixed-pitch font no larger than the text's in which a whole dump line fits the pane's
// width, room for a vertical scroll bar kept (so that its coming and going changes nothing),
// down to a smallest readable size; below that the pane scrolls sideways.
void Window::fit_hex_font()
{
    constexpr qreal SMALLEST = 6.0;
    QPlainTextEdit *pane = rx_text->text_window;
    const qreal width = pane->contentsRect().width() - pane->verticalScrollBar()->sizeHint().width()
        - 2 * pane->document()->documentMargin() - pane->cursorWidth();
    const QString line =
        HexDumpFormatter::format_line(0, QByteArray(HexDumpFormatter::BYTES_PER_LINE, 'A'));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    qreal size = text_font.pointSizeF();
    for (; size > SMALLEST; size -= 0.5) {
        fixed.setPointSizeF(size);
        if (QFontMetricsF(fixed).horizontalAdvance(line) <= width)
            break;
    }
    fixed.setPointSizeF(qMax(size, SMALLEST));
    pane->setFont(fixed);
}

bool Window::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == rx_text->text_window && event->type() == QEvent::Resize
        && hex_view_action->isChecked())
        tessary::run_guarded([this] { fit_hex_font(); });
    return QMainWindow::eventFilter(watched, event);
}

void Window::show_raw(const QByteArray &bytes)
{
    count_received(bytes.size());
    hex_pending += bytes;
    if (!hex_gather.isActive())
        hex_gather.start();
}

void Window::flush_hex()
{
    hex_gather.stop();
    if (hex_pending.isEmpty())
        return;
    QPlainTextEdit *pane = rx_text->text_window;
    if (!hex_section) {
        // A dump starts on a line of its own, at offset 0.
        if (!pane->document()->lastBlock().text().isEmpty()) {
            rx_text->moveCursor(QTextCursor::End);
            rx_text->insertPlainText(QStringLiteral("\n"));
        }
        hex_dump.reset();
        hex_section = true;
    }
    write_hex_dump(*pane, hex_dump.append(hex_pending));
    hex_pending.clear();
    scroll_to_end();
}

void Window::close_hex_section()
{
    if (!hex_section)
        return;
    hex_section = false;
    if (!rx_text->text_window->document()->lastBlock().text().isEmpty()) {
        rx_text->moveCursor(QTextCursor::End);
        rx_text->insertPlainText(QStringLiteral("\n"));
    }
}

void Window::count_received(qint64 size)
{
    counters.add_received(size);
    show_counters();
}

void Window::show_counters()
{
    if (counters_label)
        counters_label->setText(counters.text());
}

} // namespace tandrel
