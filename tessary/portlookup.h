#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Finding a serial port again by the device behind it: a USB adapter pulled and put back may
// come back under another name (ttyUSB1 for ttyUSB0), with the same serial number.
namespace tessary {

// A port as the platform lists it.
struct ListedPort {
    QString location;      // the path the platform opens ("/dev/ttyUSB0")
    QString serial_number; // of the USB device behind it; empty when it has none
};

// The ports the platform finds now (QSerialPortInfo). It asks the system's device database:
// a moment's work, for a reconnect attempt, not for a loop.
std::vector<ListedPort> platform_ports();

// Where the ports are looked up: the platform, or a test's stand-in.
using PortLister = std::function<std::vector<ListedPort>()>;

// The serial number of the device behind the port at path (through links such as
// /dev/serial/by-id/...), or an empty text when it has none or is not listed.
QString serial_number_at(const QString &path, const PortLister &ports);

// Where the device with this serial number is now, or nothing when it is not there.
std::optional<QString> port_with_serial_number(const QString &serial_number,
                                               const PortLister &ports);

} // namespace tessary
