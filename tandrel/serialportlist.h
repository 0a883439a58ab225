#pragma once

#include "tessary/portidentity.h"

#include <vector>

class QComboBox;
class QStandardItemModel;
class QTreeView;

namespace tandrel {

// The ports found, as the serial port dialog's port field lists them: a row each, its path
// (what the field takes when the row is chosen) beside what the platform says of the device
// behind it: description, maker, USB vendor and product ids, serial number.
class SerialPortList final {
public:
    enum Column { Path, Description, Maker, UsbIds, SerialNumber, COLUMNS };

    // Lists into box's drop-down; box owns what is made here.
    explicit SerialPortList(QComboBox &box);

    // The rows, in the order given; the field's text is left to the caller.
    void show_ports(const std::vector<tessary::PortIdentity> &ports);

    QStandardItemModel *model = nullptr;
    QTreeView *view = nullptr;

private:
    QComboBox &box_;
};

} // namespace tandrel
