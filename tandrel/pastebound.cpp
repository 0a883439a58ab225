/*
 * Watches a line edit's events and takes over those that would insert a block of text: the paste
 * keys, the context menu, a middle click and a drop. Each route ends in insert(), which trims the
 * text before the line sees it and reports the rest through cut(). Other events go on to the line,
 * whose own maximum length bounds typing.
 */
#include "tandrel/pastebound.h"

#include "tessary/error.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include <memory>

namespace tandrel {

namespace {

// The event's place in the widget's own coordinates; Qt 6 gives fractions, which are rounded to
// whole pixels.
template <typename Event>
QPoint where(const Event &event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event.position().toPoint();
#else
    return event.pos();
#endif
}

} // namespace

PasteBound::PasteBound(QLineEdit *line, int most) : QObject(line), line_(line), most_(most)
{
    line_->setMaxLength(most_);
    line_->installEventFilter(this);
}

void PasteBound::insert(const QString &text)
{
    if (line_->isReadOnly())
        return;
    // The selection is about to be replaced, so its length counts as room. With a bound of 10, 8
    // characters held and 3 of them selected, 5 are kept and 5 fit: pasting 7 puts in 5 and
    // reports 2.
    const int kept = int(line_->text().size() - line_->selectedText().size());
    const int room = qMax(0, most_ - kept);
    line_->insert(text.left(room));
    if (text.size() > room)
        emit cut(int(text.size()) - room);
}

bool PasteBound::context_menu(const QPoint &at)
{
    const std::unique_ptr<QMenu> menu(line_->createStandardContextMenu());
    // The line's own Paste, bounded; the rest of the menu as Qt makes it. Qt names the entry
    // only in later versions; its key, after a TAB, tells it in every language.
    const QString paste_key =
        QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    for (QAction *action : menu->actions()) {
        if (action->objectName() != QLatin1String("edit-paste")
            && !action->text().endsWith(paste_key))
            continue;
        // Drops the line's own paste handler, which would otherwise run beside the bounded one.
        action->disconnect();
        connect(action, &QAction::triggered, this, [this] {
            tessary::run_guarded([this] { insert(QApplication::clipboard()->text()); });
        });
    }
    // Blocks until the menu closes, so the menu and its actions live as long as they are needed.
    menu->exec(at);
    return true;
}

bool PasteBound::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != line_)
        return QObject::eventFilter(watched, event);
    bool handled = false;
    tessary::run_guarded([&] {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Paste)) {
                insert(QApplication::clipboard()->text());
                handled = true;
            }
            break;
        case QEvent::ContextMenu:
            handled = context_menu(static_cast<QContextMenuEvent *>(event)->globalPos());
            break;
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::MiddleButton
                && QApplication::clipboard()->supportsSelection()) {
                // Moving the cursor also clears the selection, so the text goes in at the click
                // and replaces nothing.
                line_->setCursorPosition(line_->cursorPositionAt(where(*mouse)));
                insert(QApplication::clipboard()->text(QClipboard::Selection));
                handled = true;
            }
            break;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (drop->mimeData()->hasText()) {
                line_->setCursorPosition(line_->cursorPositionAt(where(*drop)));
                insert(drop->mimeData()->text());
                drop->acceptProposedAction();
                handled = true;
            }
            break;
        }
        default:
            break;
        }
    });
    // True keeps the event from the line, which would insert the same text a second time.
    return handled;
}

} // namespace tandrel
