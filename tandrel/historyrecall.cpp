/*
 * Filters the line's key presses so that plain Up and Down walk through the history and put its
 * entries in the line, while typing ends the walk.
 */
#include "tandrel/historyrecall.h"

#include "tessary/error.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace tandrel {

HistoryRecall::HistoryRecall(QLineEdit *line, int capacity)
    : QObject(line),
      line(line),
      history(capacity)
{
    line->installEventFilter(this);
    // Only the operator's typing: a recalled text set by this filter does not end the walk.
    connect(line, &QLineEdit::textEdited, this, [this] { history.end_walk(); });
}

bool HistoryRecall::eventFilter(QObject *watched, QEvent *event)
{
    bool handled = false;
    tessary::run_guarded([&] {
        if (watched != line || event->type() != QEvent::KeyPress)
            return;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Keypad arrows carry KeypadModifier and still count; with Shift, Ctrl or Alt held, the
        // key goes on to the line.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return;
        if (key->key() == Qt::Key_Up) {
            show(history.older(line->text()));
            handled = true;
        } else if (key->key() == Qt::Key_Down) {
            show(history.newer());
            handled = true;
        }
    });
    // True keeps a used arrow key from reaching the line.
    return handled || QObject::eventFilter(watched, event);
}

void HistoryRecall::show(const std::optional<QString> &text)
{
    // Without an entry to show, the line keeps its text.
    if (text)
        line->setText(*text);
}

} // namespace tandrel
