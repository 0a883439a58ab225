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
    count = new QLabel(this);
    count->setObjectName(QStringLiteral("find_count"));
    count->setContentsMargins(6, 0, 6, 0);
    addWidget(count);
    addAction(messages::text(messages::FIND_PREVIOUS), this, [this] { find_previous(); });
    addAction(messages::text(messages::FIND_NEXT), this, [this] { find_next(); });
    addAction(messages::text(messages::FIND_CLOSE), this, &QWidget::hide);
    // Incremental: the match grows with the text from where the last one started.
    connect(this->text, &QLineEdit::textEdited, this, [this] { show_found(find(false, true)); });
    connect(this->text, &QLineEdit::returnPressed, this, [this] { find_next(); });
    connect(match_case, &QCheckBox::toggled, this, [this] { show_found(find(false, true)); });
    recount_.setSingleShot(true);
    recount_.setInterval(RECOUNT_MS);
    connect(&recount_, &QTimer::timeout, this, [this] { show_count(); });
    connect(pane_.document(), &QTextDocument::contentsChanged, this, [this] {
        if (isVisible() && !text->text().isEmpty() && !recount_.isActive())
            recount_.start();
    });
    hide();
}

void FindBar::open()
{
    // Its icon is looked up in the icon theme: a cost for the window's start, paid here instead.
    text->setClearButtonEnabled(true);
    show();
    text->setFocus();
    text->selectAll();
    show_count();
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
    // In view, clear of the pane's lowest lines, where a notice of newer lines may lie over
    // the text: a match there, or out of view, comes to the middle.
    const QRect match = pane_.cursorRect();
    const int clear_height = pane_.viewport()->height() - 2 * pane_.fontMetrics().lineSpacing();
    if (match.top() < 0 || match.bottom() > clear_height)
        pane_.centerCursor();
    emit match_shown();
    return true;
}

// A text that is nowhere in the pane shows in red, and says so.
void FindBar::show_found(bool found)
{
    text->setStyleSheet(found ? QString() : QStringLiteral("QLineEdit { color: #c00000; }"));
    show_count();
}

void FindBar::show_count()
{
    recount_.stop();
    const QString wanted = text->text();
    if (wanted.isEmpty()) {
        count->clear();
        return;
    }
    const Qt::CaseSensitivity sensitivity =
        match_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const QTextCursor selected = pane_.textCursor();
    const bool on_match = selected.selectedText().compare(wanted, sensitivity) == 0;
    // The document's own find would do this too, one cursor per match: slow on a long pane.
    const QString all = pane_.document()->toPlainText();
    int matches = 0;
    int current = 0;
    for (int at = all.indexOf(wanted, 0, sensitivity); at >= 0;
         at = all.indexOf(wanted, at + wanted.size(), sensitivity)) {
        ++matches;
        if (on_match && at <= selected.selectionStart())
            current = matches;
    }
    if (matches == 0)
        count->setText(messages::text(messages::FIND_NO_MATCH));
    else if (current > 0)
        count->setText(messages::text(messages::FIND_COUNT).arg(current).arg(matches));
    else
        count->setText(messages::text(messages::FIND_MATCHES).arg(matches));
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
