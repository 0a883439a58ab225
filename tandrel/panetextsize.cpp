#include "tandrel/panetextsize.h"

#include "session/messages.h"
#include "tandrel/receivedpane.h"
#include "tandrel/usersettings.h"
#include "tandrel/widgethelpers.h"

#include <QFontInfo>
#include <QLocale>
#include <QWheelEvent>

namespace tandrel {

namespace {

const QString KEPT_POINTS = QStringLiteral("pane/text_points");
// One step of a mouse wheel, in eighths of a degree.
constexpr int WHEEL_STEP = 120;

} // namespace

PaneTextSize::PaneTextSize(ReceivedPane &pane, QMenu &view_menu, QObject *parent)
    : QObject(parent),
      pane_(pane)
{
    larger_action = add_action(&view_menu, messages::ACTION_LARGER_TEXT, QKeySequence());
    // Ctrl++ needs Shift on many keyboards; Ctrl+= is the same key without it.
    larger_action->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(larger_action, &QAction::triggered, this, guarded([this] { change_by(1); }));
    smaller_action = add_action(&view_menu, messages::ACTION_SMALLER_TEXT,
                                QKeySequence(Qt::CTRL | Qt::Key_Minus));
    connect(smaller_action, &QAction::triggered, this, guarded([this] { change_by(-1); }));

    const qreal kept = UserSettings().value(KEPT_POINTS, 0.0).toReal();
    if (kept >= SMALLEST && kept <= LARGEST)
        pane.set_text_points(kept);
    pane.text_window().viewport()->installEventFilter(this);
}

void PaneTextSize::change_by(int steps)
{
    // A desktop font given in pixels has no point size of its own until it is changed here.
    const qreal now = pane_.text_points() > 0 ? pane_.text_points()
                                              : QFontInfo(pane_.text_window().font()).pointSizeF();
    const qreal points = qBound(SMALLEST, qRound(now) + qreal(steps), LARGEST);
    if (points == pane_.text_points())
        return;
    pane_.set_text_points(points);
    UserSettings().setValue(KEPT_POINTS, points);
    emit status(messages::text(messages::STATUS_TEXT_SIZE).arg(QLocale().toString(points)));
}

bool PaneTextSize::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    const auto *wheel = static_cast<QWheelEvent *>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier))
        return QObject::eventFilter(watched, event);
    // Taken here, so that the pane's own zoom does not change the font behind the kept size.
    tessary::run_guarded([this, wheel] {
        wheel_rest_ += wheel->angleDelta().y();
        const int steps = wheel_rest_ / WHEEL_STEP;
        wheel_rest_ -= steps * WHEEL_STEP;
        if (steps != 0)
            change_by(steps);
    });
    return true;
}

} // namespace tandrel
