/*
 * Lists the serial ports with what is known of each, and finds one by its path or by its device's
 * serial number. Both searches go through list_ports(), which asks the replaceable lister when one
 * is set and QSerialPortInfo otherwise, and both return the first match. Threads may share the
 * lister, so g_lister is touched only under g_lister_mutex.
 */
#include "tessary/portidentity.h"

#include "tessary/portpath.h"

#include <QSerialPortInfo>

#include <mutex>

namespace tessary {

namespace {

std::mutex g_lister_mutex;
PortLister g_lister;

std::vector<PortIdentity> platform_ports()
{
    std::vector<PortIdentity> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        PortIdentity port;
        port.location = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serial_number = info.serialNumber();
        if (info.hasVendorIdentifier())
            port.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.product_id = info.productIdentifier();
        ports.push_back(std::move(port));
    }
    return ports;
}

// Pads with zeros to four digits: 0x403 gives "0403".
QString hex4(quint16 value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); }

} // namespace

QString PortIdentity::usb_ids() const
{
    if (!vendor_id || !product_id)
        return QString();
    return hex4(*vendor_id) + QLatin1Char(':') + hex4(*product_id);
}

bool operator==(const PortIdentity &a, const PortIdentity &b)
{
    return a.location == b.location && a.description == b.description
        && a.manufacturer == b.manufacturer && a.serial_number == b.serial_number
        && a.vendor_id == b.vendor_id && a.product_id == b.product_id;
}

std::vector<PortIdentity> list_ports()
{
    PortLister lister;
    {
        // Only the copy is made under the lock. The lister runs outside it, so a slow one holds up
        // no other thread and one that calls set_port_lister() does not deadlock.
        const std::lock_guard<std::mutex> lock(g_lister_mutex);
        lister = g_lister;
    }
    return lister ? lister() : platform_ports();
}

PortIdentity identify_port(const QString &path)
{
    const QString resolved = resolved_port_path(path);
    for (PortIdentity &port : list_ports()) {
        // Both sides are resolved, so a link matches the device name it leads to.
        if (resolved_port_path(port.location) == resolved)
            return std::move(port);
    }
    PortIdentity unlisted;
    unlisted.location = resolved;
    return unlisted;
}

std::optional<PortIdentity> find_port(const QString &serial_number,
                                      std::optional<quint16> vendor_id,
                                      std::optional<quint16> product_id)
{
    // An empty number would match the first port that has none.
    if (serial_number.isEmpty())
        return std::nullopt;
    for (PortIdentity &port : list_ports()) {
        // An id that is given must be known and equal: a port without one does not match.
        if (port.serial_number == serial_number && (!vendor_id || port.vendor_id == vendor_id)
            && (!product_id || port.product_id == product_id))
            return std::move(port);
    }
    return std::nullopt;
}

PortLister set_port_lister(PortLister lister)
{
    const std::lock_guard<std::mutex> lock(g_lister_mutex);
    return std::exchange(g_lister, std::move(lister));
}

} // namespace tessary
