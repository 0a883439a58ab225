/*
 * Builds the panels of the window and hides their Qt controls behind a few calls that give a
 * choice, an endpoint text or a line. Each constructor makes its controls as children of the panel
 * and lays them in one row. The panels hold no connection state: callers switch them on and off
 * with show_widget, or set the buttons directly, and ConnectButtons passes clicks on through its
 * two callbacks.
 */
#include "tandrel/widgets.h"

#include <QIntValidator>
#include <QNetworkInterface>

namespace tandrel {

SelectButtons::SelectButtons(const QString &label, const QStringList &label_list, QWidget *parent)
    : QGroupBox(label, parent)
{
    auto *layout = new QHBoxLayout(this);
    for (const QString &text : label_list)
        mode_buttons.append(new QRadioButton(text, this));
    // With nothing checked, checkedId would be -1, and Window uses the result as an index.
    if (!mode_buttons.isEmpty())
        mode_buttons.first()->setChecked(true);
    mode_group = new QButtonGroup(layout);
    for (int id = 0; id < mode_buttons.size(); ++id) {
        // The id is the button's position, so choosing the third label makes get_selected return
        // 2. Without an id given here, Qt would hand out negative ones.
        mode_group->addButton(mode_buttons[id], id);
        layout->addWidget(mode_buttons[id]);
    }
}

int SelectButtons::get_selected() const { return mode_group->checkedId(); }

// Enables or greys out the buttons; they stay visible, and the choice is kept.
void SelectButtons::show_widget(bool on)
{
    for (QRadioButton *button : mode_buttons)
        button->setEnabled(on);
}

ConnectButtons::ConnectButtons(const QString &label, Callback connect_callback,
                               Callback disconnect_callback, QWidget *parent)
    : QGroupBox(label, parent),
      connect_callback(std::move(connect_callback)),
      disconnect_callback(std::move(disconnect_callback))
{
    auto *layout = new QHBoxLayout(this);
    connect_button = new QPushButton(QStringLiteral("Connect"), this);
    connect(connect_button, &QPushButton::clicked, this, &ConnectButtons::clicked_connect);
    connect_button->setEnabled(true);
    layout->addWidget(connect_button);
    disconnect_button = new QPushButton(QStringLiteral("Disconnect"), this);
    connect(disconnect_button, &QPushButton::clicked, this, &ConnectButtons::clicked_disconnect);
    disconnect_button->setEnabled(false);
    layout->addWidget(disconnect_button);
}

void ConnectButtons::clicked_connect()
{
    // The buttons change before the callback runs, so a callback that sets them from the session,
    // as Window's does, has the last word.
    connect_button->setEnabled(false);
    disconnect_button->setEnabled(true);
    // Either callback may be left out, and calling an empty std::function would throw.
    if (connect_callback)
        connect_callback();
}

void ConnectButtons::clicked_disconnect()
{
    connect_button->setEnabled(true);
    disconnect_button->setEnabled(false);
    if (disconnect_callback)
        disconnect_callback();
}

// Goes through the button, so it does nothing while Connect is disabled, just like a press with
// the mouse.
void ConnectButtons::click_connect() { connect_button->click(); }

void ConnectButtons::click_disconnect() { disconnect_button->click(); }

HostLineEdit::HostLineEdit(const QString &label, const std::optional<QString> &ip,
                           const std::optional<QString> &port, QWidget *parent)
    : QGroupBox(label, parent)
{
    auto *layout = new QHBoxLayout(this);
    // The machine's addresses are asked for only when no ip is given; an ip that is given but
    // empty is used as it is.
    const QString address =
        ip ? *ip : choose_local_address(QNetworkInterface::allAddresses()).toString();
    iplineEdit = new QLineEdit(address, this);
    portLineEdit = new QLineEdit(port ? *port : QStringLiteral("8000"), this);
    // Holds back typing outside 1 to 65535, but text set from code is not checked, and the field
    // can still be emptied.
    portLineEdit->setValidator(new QIntValidator(1, 65535, this));
    layout->addWidget(iplineEdit);
    layout->addWidget(portLineEdit);
}

QHostAddress HostLineEdit::choose_local_address(const QList<QHostAddress> &addresses)
{
    const QHostAddress loopback(QHostAddress::LocalHost);
    for (const QHostAddress &address : addresses) {
        if (address != loopback && address.toIPv4Address() != 0)
            return address;
    }
    return loopback;
}

std::optional<QString> HostLineEdit::get_host() const
{
    const QString address = iplineEdit->text();
    const QString port = portLineEdit->text();
    // A missing half gives no endpoint at all, rather than a text such as ":8000".
    if (address.isEmpty() || port.isEmpty())
        return std::nullopt;
    return address + QLatin1Char(':') + port;
}

void HostLineEdit::show_widget(bool on)
{
    iplineEdit->setEnabled(on);
    portLineEdit->setEnabled(on);
}

ShowTextWindow::ShowTextWindow(const QString &label, const QString &text, int max_lines,
                               QWidget *parent)
    : QGroupBox(label, parent)
{
    auto *layout = new QHBoxLayout(this);
    text_window = new QPlainTextEdit(text, this);
    text_window->setReadOnly(true);
    // Zero means no limit. With one, Qt drops lines from the top as new ones come in.
    if (max_lines != 0)
        text_window->setMaximumBlockCount(max_lines);
    layout->addWidget(text_window);
}

void ShowTextWindow::moveCursor(QTextCursor::MoveOperation operation, QTextCursor::MoveMode mode)
{
    text_window->moveCursor(operation, mode);
}

// Inserts at the pane's text cursor, replacing a selection if there is one, so a caller that wants
// to append moves the cursor to the end first.
void ShowTextWindow::insertPlainText(const QString &text) { text_window->insertPlainText(text); }

GetTextLine::GetTextLine(const QString &label, const QString &text, QWidget *parent)
    : QGroupBox(label, parent)
{
    auto *layout = new QHBoxLayout(this);
    text_line = new QLineEdit(text, this);
    text_line->setReadOnly(false);
    text_line->setEnabled(true);
    layout->addWidget(text_line);
}

QString GetTextLine::text() const { return text_line->text(); }

} // namespace tandrel
