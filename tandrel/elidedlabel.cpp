/*
 * Cuts the text to the label's present width each time it is asked for, so that painting and the
 * tool tip agree and nothing has to be refreshed after a resize.
 */
#include "tandrel/elidedlabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace tandrel {

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Plain text, because cutting marked-up text could split a tag.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QString ElidedLabel::shown_text() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool ElidedLabel::elided() const { return shown_text() != text(); }

// Room for an ellipsis and a letter; the layout gives more where there is more.
QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) + margins.left()
                     + margins.right(),
                 QLabel::minimumSizeHint().height());
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    // Calls QFrame's painting and not QLabel's, which would draw the uncut text as well.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(),
                          shown_text(), foregroundRole());
}

bool ElidedLabel::event(QEvent *event)
{
    // With uncut text QLabel handles the tip as usual, showing the label's own if it has one.
    if (event->type() != QEvent::ToolTip || !elided())
        return QLabel::event(event);
    const QString own = toolTip();
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(),
                       own.isEmpty() ? text() : text() + QLatin1Char('\n') + own, this);
    return true;
}

} // namespace tandrel
