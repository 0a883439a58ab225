/*
 * Goes from a port's path to the serial number of its device, and from that number to wherever the
 * device is now. The number has to be looked up while the device is still listed, so that it can
 * find the port under a new name later.
 */
#include "tessary/portlookup.h"

#include "tessary/serialsettings.h"

#include <QFileInfo>
#include <QSerialPortInfo>

namespace tessary {

namespace {

// The file a path leads to, links followed; the path itself when it leads nowhere (yet).
QString resolved(const QString &path)
{
    // canonicalFilePath() is empty for a path that does not exist; without the fallback any two
    // absent paths would compare equal.
    const QString canonical = QFileInfo(system_location(path)).canonicalFilePath();
    return canonical.isEmpty() ? system_location(path) : canonical;
}

} // namespace

std::vector<ListedPort> platform_ports()
{
    std::vector<ListedPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports.push_back({info.systemLocation(), info.serialNumber()});
    return ports;
}

QString serial_number_at(const QString &path, const PortLister &ports)
{
    const QString location = resolved(path);
    for (const ListedPort &port : ports()) {
        if (resolved(port.location) == location)
            return port.serial_number;
    }
    return QString();
}

std::optional<QString> port_with_serial_number(const QString &serial_number,
                                               const PortLister &ports)
{
    // An empty number would match the first port that reports none.
    if (serial_number.isEmpty())
        return std::nullopt;
    for (const ListedPort &port : ports()) {
        if (port.serial_number == serial_number)
            return port.location;
    }
    return std::nullopt;
}

} // namespace tessary
