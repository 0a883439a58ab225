/*
 * Builds the form from which a serial connection is opened and carries its fields to and from a
 * tessary::SerialSettings. The constructor makes the widgets and ends by filling them with the
 * defaults. show_settings lists the ports afresh and sets the fields, and settings reads them
 * back, giving a reason when the port is empty or the rate cannot be read. accept joins the two
 * ends: it shows that reason under the form, or closes the dialog and then emits
 * connect_requested.
 */
#include "tandrel/serialportdialog.h"

#include "session/messages.h"
#include "tandrel/serialportlist.h"

#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel {

namespace {

using messages::text;

// The labels must stand in the order of the enum's values: show_settings and settings cast between
// the row's index and the enum, so moving a label changes what its row means.
template <size_t N>
QComboBox *choice(const std::array<const char *, N> &labels, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->addItems(messages::to_list(labels));
    return box;
}

// Both ends are offered, and each number is also its item's data, since row and value differ:
// numbers(5, 8) puts 8 in row 3.
QComboBox *numbers(int from, int to, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    for (int n = from; n <= to; ++n)
        box->addItem(QString::number(n), n);
    return box;
}

} // namespace

SerialPortDialog::SerialPortDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(text(messages::SERIAL_TITLE));
    port = new QComboBox(this);
    port->setEditable(true);
    // A path typed in stays out of the drop-down, which holds just the ports found.
    port->setInsertPolicy(QComboBox::NoInsert);
    port->lineEdit()->setPlaceholderText(text(messages::SERIAL_PORT_HINT));
    port->setMinimumContentsLength(24);
    port_list = std::make_unique<SerialPortList>(*port);
    // Enter opens the port the field shows. The combo box's own inline completion takes Enter
    // with the text selected (as the dialog opens) for the completion of nothing typed, the
    // first port found: the ports found are offered in a list instead, and Enter takes one only
    // once the operator has picked it there. Paths differ by case.
    port->completer()->setCompletionMode(QCompleter::PopupCompletion);
    port->completer()->setCaseSensitivity(Qt::CaseSensitive);
    baud = new QComboBox(this);
    baud->setEditable(true);
    baud->setInsertPolicy(QComboBox::NoInsert);
    for (const int rate : tessary::common_baud_rates())
        baud->addItem(QString::number(rate));
    // The validator limits what can be typed but lets an unfinished entry, such as an empty field,
    // stand; settings therefore still checks the text with read_baud.
    baud->setValidator(new QIntValidator(1, tessary::SerialSettings::MAX_BAUD, baud));
    data_bits = numbers(5, 8, this);
    parity = choice(messages::SERIAL_PARITIES, this);
    stop_bits = numbers(1, 2, this);
    flow = choice(messages::SERIAL_FLOWS, this);
    dtr = choice(messages::SERIAL_LINES_AT_OPEN, this);
    rts = choice(messages::SERIAL_LINES_AT_OPEN, this);
    // Under RtsCts the RTS box is greyed but keeps its index, so the earlier choice is back when
    // another flow is picked.
    connect(flow, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int chosen) {
        const bool drivers =
            tessary::SerialSettings::Flow(chosen) == tessary::SerialSettings::Flow::RtsCts;
        rts->setEnabled(!drivers);
        rts->setToolTip(drivers ? text(messages::SERIAL_RTS_IS_THE_DRIVERS) : QString());
    });
    problem = new QLabel(this);
    problem->setWordWrap(true);
    problem->hide();

    auto *form = new QFormLayout;
    form->addRow(text(messages::SERIAL_PORT), port);
    form->addRow(text(messages::SERIAL_BAUD), baud);
    form->addRow(text(messages::SERIAL_DATA_BITS), data_bits);
    form->addRow(text(messages::SERIAL_PARITY), parity);
    form->addRow(text(messages::SERIAL_STOP_BITS), stop_bits);
    form->addRow(text(messages::SERIAL_FLOW), flow);
    form->addRow(text(messages::SERIAL_DTR), dtr);
    form->addRow(text(messages::SERIAL_RTS), rts);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect_button =
        buttons->addButton(text(messages::SERIAL_CONNECT), QDialogButtonBox::AcceptRole);
    connect_button->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SerialPortDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SerialPortDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem);
    layout->addWidget(buttons);
    // Comes last because it writes to the fields and to problem, which must exist by then.
    show_settings(tessary::SerialSettings());
}

SerialPortDialog::~SerialPortDialog() = default;

void SerialPortDialog::list_ports()
{
    // Replacing the rows changes the current index and the field's text with it, so the text is
    // saved first and put back after.
    const QString typed = port->currentText();
    port_list->show_ports(tessary::list_ports());
    port->setEditText(typed);
}

void SerialPortDialog::show_settings(const tessary::SerialSettings &settings)
{
    list_ports();
    // A port named in settings wins, even if it was not found. With none named, the first port
    // found is taken, or the field is emptied when there is none.
    if (!settings.port.isEmpty() || port->count() == 0)
        port->setEditText(settings.port);
    else
        port->setCurrentIndex(0);
    baud->setEditText(QString::number(settings.baud));
    // Looked up by value, not by row: 7 data bits are row 2. A number the box does not offer gives
    // -1, which leaves nothing chosen.
    data_bits->setCurrentIndex(data_bits->findData(settings.data_bits));
    parity->setCurrentIndex(int(settings.parity));
    stop_bits->setCurrentIndex(stop_bits->findData(settings.stop_bits));
    flow->setCurrentIndex(int(settings.flow));
    dtr->setCurrentIndex(int(settings.dtr));
    rts->setCurrentIndex(int(settings.rts));
    problem->hide();
}

std::optional<tessary::SerialSettings> SerialPortDialog::settings(QString *why) const
{
    // Returns nullopt, so that a failed check can store its reason and leave in one statement; why
    // may be null when the caller wants no reason.
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    tessary::SerialSettings settings;
    // Spaces around a pasted path are dropped, and a field of spaces alone counts as empty.
    settings.port = port->currentText().trimmed();
    if (settings.port.isEmpty())
        return refuse(text(messages::SERIAL_NEEDS_PORT));
    const std::optional<int> rate = tessary::read_baud(baud->currentText());
    if (!rate)
        return refuse(text(messages::SERIAL_BAD_BAUD).arg(tessary::SerialSettings::MAX_BAUD));
    settings.baud = *rate;
    settings.data_bits = data_bits->currentData().toInt();
    settings.parity = tessary::SerialSettings::Parity(parity->currentIndex());
    settings.stop_bits = stop_bits->currentData().toInt();
    settings.flow = tessary::SerialSettings::Flow(flow->currentIndex());
    settings.dtr = tessary::SerialSettings::LineAtOpen(dtr->currentIndex());
    settings.rts = tessary::SerialSettings::LineAtOpen(rts->currentIndex());
    return settings;
}

void SerialPortDialog::accept()
{
    QString why;
    const std::optional<tessary::SerialSettings> chosen = settings(&why);
    if (!chosen) {
        problem->setText(why);
        problem->show();
        return;
    }
    problem->hide();
    // The dialog closes before the signal goes out, so receivers run with it out of the way;
    // chosen is a local copy, untouched if they refill the fields.
    QDialog::accept();
    emit connect_requested(*chosen);
}

} // namespace tandrel
