/*
 * Builds the Send menu, reads the send line by the choices checked there, and runs repeated sends
 * through the Repeater. The menu does not hold the send line: choosing Repeat emits
 * repeat_requested, and the text comes in through ask_repeat. That reads it once, asks for
 * interval and count, and starts the Repeater, whose changed signal then enables or disables the
 * stop entry and words the end. Only the clear-after-send choice goes to the user's settings; the
 * last repeat figures live as long as the object.
 */
#include "tandrel/sendmenu.h"

#include "session/messages.h"
#include "session/verdictwords.h"
#include "tandrel/usersettings.h"
#include "tandrel/widgethelpers.h"

#include "tessary/error.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QSpinBox>

namespace tandrel {

namespace {

using messages::text;

const QString CLEAR_AFTER_SEND = QStringLiteral("send/clear_after_send");

// The repeat's interval and count (0: until stopped), as the operator chose them, starting
// from the last ones; nothing when cancelled.
std::optional<std::pair<int, int>> choose_repeat(QWidget *parent, std::pair<int, int> last)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(text(messages::REPEAT_TITLE));
    auto *form = new QFormLayout(&dialog);
    auto *interval = new QSpinBox(&dialog);
    // Set before the value, as a new QSpinBox ends at 99 and would cut the first offer of 1000 ms
    // down to that.
    interval->setRange(SendMenu::MIN_INTERVAL_MS, SendMenu::MAX_INTERVAL_MS);
    interval->setValue(last.first);
    interval->setSuffix(QStringLiteral(" ms"));
    interval->setObjectName(QStringLiteral("interval"));
    form->addRow(text(messages::REPEAT_INTERVAL), interval);
    auto *count = new QSpinBox(&dialog);
    count->setRange(0, 1000000);
    // QSpinBox shows this text in place of its minimum, so 0 reads as "until stopped".
    count->setSpecialValueText(text(messages::REPEAT_UNTIL_STOPPED));
    count->setObjectName(QStringLiteral("count"));
    count->setValue(last.second);
    form->addRow(text(messages::REPEAT_COUNT), count);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return std::make_pair(interval->value(), count->value());
}

} // namespace

SendMenu::SendMenu(QMainWindow &window, Repeater &repeater)
    : QObject(&window),
      window_(window),
      repeater_(repeater)
{
    QMenu *send = menu = window.menuBar()->addMenu(text(messages::MENU_SEND));
    hex_send_action = add_action(send, messages::ACTION_HEX_SEND,
                                 QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_B), true);
    escapes_action = add_action(send, messages::ACTION_ESCAPES,
                                QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_E), true);
    // The two readings exclude each other.
    connect(hex_send_action, &QAction::toggled, this, [this](bool on) {
        // Only switching on acts on the other entry. Unchecking that one fires its own toggled
        // with false, which does nothing, so the two handlers do not chase each other. Both may be
        // off: the line is then plain text.
        if (on)
            escapes_action->setChecked(false);
    });
    connect(escapes_action, &QAction::toggled, this, [this](bool on) {
        if (on)
            hex_send_action->setChecked(false);
    });
    clear_after_send_action =
        add_action(send, messages::ACTION_CLEAR_AFTER_SEND, QKeySequence(), true);
    // Set before the connection below, so that loading the choice does not write it back.
    clear_after_send_action->setChecked(UserSettings().value(CLEAR_AFTER_SEND, false).toBool());
    connect(clear_after_send_action, &QAction::toggled, this,
            [](bool on) { UserSettings().setValue(CLEAR_AFTER_SEND, on); });
    send->addSeparator();
    repeat_action = add_action(send, messages::ACTION_REPEAT, QKeySequence(Qt::CTRL + Qt::Key_R));
    connect(repeat_action, &QAction::triggered, this, [this] { emit repeat_requested(); });
    stop_repeat_action =
        add_action(send, messages::ACTION_STOP_REPEAT,
                   QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_R)); // Escape is the widgets'

    // Nothing repeats yet; repeat_changed enables the entry once the Repeater reports that it
    // runs.
    stop_repeat_action->setEnabled(false);
    connect(stop_repeat_action, &QAction::triggered, &repeater, &Repeater::stop);
    connect(&repeater, &Repeater::changed, this, &SendMenu::repeat_changed);
}

SendPayload SendMenu::read(const QString &line) const
{
    const SendForm form = hex_send_action->isChecked() ? SendForm::Hex
        : escapes_action->isChecked()                  ? SendForm::Escapes
                                                       : SendForm::Text;
    return payload_of(line, form, LineEnding::AsConnected);
}

void SendMenu::ask_repeat(const QString &line)
{
    // The bytes are fixed here for the whole repeat; checking another reading later does not alter
    // them. A line that cannot be read is refused before the dialog opens, with the part at fault
    // in the message.
    const SendPayload payload = read(line);
    if (!payload.refused.isEmpty()) {
        emit status(text(messages::STATUS_NOT_SENT_NOT_HEX).arg(payload.refused));
        return;
    }
    const auto chosen = choose_repeat(&window_, last_repeat_);
    if (!chosen)
        return;
    // Reached only after OK, so a cancelled dialog leaves the earlier figures on offer.
    last_repeat_ = *chosen;
    RepeatRequest request;
    request.bytes = payload.bytes;
    request.ending = payload.ending;
    request.shown = line;
    request.interval = std::chrono::milliseconds(chosen->first);
    // The dialog's 0 becomes no count at all, which means until stopped; 5 stays 5.
    request.count = chosen->second > 0 ? std::optional<int>(chosen->second) : std::nullopt;
    repeater_.start(request);
    // The outcome of start is read from the Repeater's status: if it does not run right
    // afterwards, the operator is told that there is no connection.
    if (!repeater_.status().running)
        emit status(refusal_sentence(SendVerdict::NotConnected));
}

void SendMenu::repeat_changed(const RepeatStatus &status)
{
    stop_repeat_action->setEnabled(status.running);
    if (status.running)
        return;
    QString why;
    // Sent as the last verdict means that no send failed: the repeat either reached its count or
    // was stopped. Other verdicts name the failure that ended it.
    if (status.stopped_by == SendVerdict::Sent) {
        why =
            text(status.completed ? messages::REPEAT_ENDED_COUNT : messages::REPEAT_ENDED_STOPPED);
    } else if (status.stopped_by == SendVerdict::NotConnected) {
        why = text(messages::REPEAT_ENDED_DISCONNECTED);
    } else {
        why = verdict_words(status.stopped_by);
    }
    emit this->status(text(messages::STATUS_REPEAT_ENDED).arg(status.sent).arg(why));
}

} // namespace tandrel
