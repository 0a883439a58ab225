#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace tessary {

// What a serial port is, as the platform describes it: where it is, and for a USB adapter
// the device behind it. A device plugged in again may come back under another name; its
// serial number (with its vendor and product ids) finds it again.
struct PortIdentity {
    QString location; // the path the platform opens ("/dev/ttyUSB0")
    QString description;
    QString manufacturer;
    QString serial_number;
    std::optional<quint16> vendor_id;
    std::optional<quint16> product_id;

    // "10c4:ea60", as lsusb shows USB ids; empty when the platform knows none.
    QString usb_ids() const;
    // Tells a device apart from others of its kind: it has a serial number.
    bool identifiable() const { return !serial_number.isEmpty(); }
};

bool operator==(const PortIdentity &a, const PortIdentity &b);
inline bool operator!=(const PortIdentity &a, const PortIdentity &b) { return !(a == b); }

// The ports the platform finds now, in its order. May take a moment (it asks the system's
// device database): not for the GUI thread in a loop.
std::vector<PortIdentity> list_ports();

// What the port at path is: the platform's description of the device it leads to (through
// links such as /dev/serial/by-id/...), or only its resolved location when the platform does
// not list it (a pseudo-terminal).
PortIdentity identify_port(const QString &path);

// The port now leading to the device with this serial number (and these USB ids, when
// given), wherever the platform has put it.
std::optional<PortIdentity> find_port(const QString &serial_number,
                                      std::optional<quint16> vendor_id = std::nullopt,
                                      std::optional<quint16> product_id = std::nullopt);

// Where list_ports() looks. Only for tests: a lister of their own stands in for the
// platform's; an empty one puts the platform's back. Returns the one it replaces.
using PortLister = std::function<std::vector<PortIdentity>()>;
PortLister set_port_lister(PortLister lister);

} // namespace tessary
