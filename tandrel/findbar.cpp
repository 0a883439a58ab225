#include "tandrel/findbar.h"

#include "session/messages.h"

#include <QAction>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace tandrel {

namespace {

using messages::text;

} // namespace

FindBar::FindBar(QPlainTextEdit &pane, QWidget *parent) : QToolBar(parent), pane_(pane)
{
    setObjectName(QStringLiteral("find_bar"));
    setMovable(false);
    setFloatable(false);
    this->text = new QLineEdit(this);
    this->text->setPlaceholderText(messages::text(messages::FIND_PLACEHOLDER));
    addWidget(this->text);
    match_case = new QCheckBox(messages::text(messages::FIND_MATCH_CASE), this);
    addWidget(match_case);
    addAction(messages::text(messages::FIND_PREVIOUS), this, [this] { find_previous(); });
    addAction(messages::text(messages::FIND_NEXT), this, [this] { find_next(); });
    addAction(messages::text(messages::FIND_CLOSE), this, &QWidget::hide);
    // Incremental: the match grows with the text from where the last one started.
    connect(this->text, &QLineEdit::textEdited, this, [this] { show_found(find(false, true)); });
    connect(this->text, &QLineEdit::returnPressed, this, [this] { find_next(); });
    connect(match_case, &QCheckBox::toggled, this, [this] { show_found(find(false, true)); });
    hide();
}

void FindBar::open()
{
    // Its icon is looked up in the icon theme: a cost for the window's start, paid here instead.
    text->setClearButtonEnabled(true);
    show();
    text->setFocus();
    text->selectAll();
}

bool FindBar::find_next()
{
    const bool found = find(false, false);
    show_found(found);
    return found;
}

bool FindBar::find_previous()
{
    const bool found = find(true, false);
    show_found(found);
    return found;
}

bool FindBar::find(bool backward, bool from_selection_start)
{
    const QString wanted = text->text();
    if (wanted.isEmpty())
        return true;
    QTextDocument::FindFlags flags;
    if (backward)
        flags |= QTextDocument::FindBackward;
    if (match_case->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    QTextCursor start = pane_.textCursor();
    if (from_selection_start)
        start.setPosition(start.selectionStart());
    QTextCursor found = pane_.document()->find(wanted, start, flags);
    if (found.isNull()) {
        // Around the end (or the start) once.
        QTextCursor wrap(pane_.document());
        wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = pane_.document()->find(wanted, wrap, flags);
    }
    if (found.isNull())
        return false;
    pane_.setTextCursor(found);
    pane_.ensureCursorVisible();
    return true;
}

// A text that is nowhere in the pane shows in red.
void FindBar::show_found(bool found)
{
    text->setStyleSheet(found ? QString() : QStringLiteral("QLineEdit { color: #c00000; }"));
}

void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        pane_.setFocus();
        return;
    }
    QToolBar::keyPressEvent(event);
}

} // namespace tandrel
