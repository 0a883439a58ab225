/*
 * Asks for two durations in milliseconds, one spin box each, starting from the constructor's
 * values. The dialog applies nothing itself: the caller reads both lengths back, and has to look
 * at the dialog's result first, since Cancel leaves edited numbers in the boxes.
 */
#include "tandrel/linelengthsdialog.h"

#include "session/messages.h"

#include "tessary/linestates.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tandrel {

namespace {

using messages::text;

QSpinBox *milliseconds(std::chrono::milliseconds value, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    // The range has to come before the value: a spin box clamps to its current range, at first 0
    // to 99, so 250 set too early would end as 99. The lower bound of 1 rules out a zero length.
    box->setRange(1, int(tessary::MAX_LINE_ACTION_LENGTH.count()));
    box->setSuffix(text(messages::LENGTHS_MS));
    box->setValue(int(value.count()));
    return box;
}

} // namespace

LineLengthsDialog::LineLengthsDialog(std::chrono::milliseconds pulse_length,
                                     std::chrono::milliseconds break_length, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(text(messages::LENGTHS_TITLE));
    pulse = milliseconds(pulse_length, this);
    hold = milliseconds(break_length, this);
    auto *form = new QFormLayout;
    form->addRow(text(messages::LENGTHS_PULSE), pulse);
    form->addRow(text(messages::LENGTHS_BREAK), hold);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

std::chrono::milliseconds LineLengthsDialog::pulse_length() const
{
    return std::chrono::milliseconds(pulse->value());
}

std::chrono::milliseconds LineLengthsDialog::break_length() const
{
    return std::chrono::milliseconds(hold->value());
}

} // namespace tandrel
