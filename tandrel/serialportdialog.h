#pragma once

#include "tessary/serialsettings.h"

#include <QDialog>

#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace tandrel {

class SerialPortList;

// The serial port to open and how: the ports the platform finds, each with what the platform
// says of its device (the field takes any path too, a pseudo-terminal's for instance), the
// baud rate (a common one or one typed in), data bits, parity, stop bits, flow control, and
// where DTR and RTS stand once it is open. Its Connect asks for the connection
// (connect_requested); a port or a baud rate that cannot be used is said under the fields and
// the dialog stays open to mend it.
class SerialPortDialog final : public QDialog {
    Q_OBJECT

public:
    explicit SerialPortDialog(QWidget *parent = nullptr);
    ~SerialPortDialog() override;

    // Lists the ports found now, then fills the fields with settings.
    void show_settings(const tessary::SerialSettings &settings);
    // The settings the fields hold, or nothing, and then why in problem.
    std::optional<tessary::SerialSettings> settings(QString *problem = nullptr) const;

    QComboBox *port = nullptr;
    QComboBox *baud = nullptr;
    QComboBox *data_bits = nullptr;
    QComboBox *parity = nullptr;
    QComboBox *stop_bits = nullptr;
    QComboBox *flow = nullptr;
    // By SerialSettings::LineAtOpen; RTS is the driver's under RTS/CTS.
    QComboBox *dtr = nullptr;
    QComboBox *rts = nullptr;
    std::unique_ptr<SerialPortList> port_list;
    QLabel *problem = nullptr;
    QPushButton *connect_button = nullptr;

signals:
    void connect_requested(const tessary::SerialSettings &settings);

public slots:
    void accept() override;

private:
    void list_ports();
};

} // namespace tandrel
