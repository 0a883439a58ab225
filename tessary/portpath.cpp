/*
 * Follows a port's links to one device path, and derives a lock file's name from a port's
 * location.
 */
#include "tessary/portpath.h"

#include "tessary/serialsettings.h"

#include <QFileInfo>

namespace tessary {

QString resolved_port_path(const QString &port)
{
    const QString location = system_location(port);
    const QString resolved = QFileInfo(location).canonicalFilePath();
    return resolved.isEmpty() ? location : resolved;
}

QString lock_file_name(const QString &location)
{
    const QString dev = QStringLiteral("/dev/");
    QString name = location.startsWith(dev) ? location.mid(dev.size()) : location;
    // A file name cannot hold a slash: "/dev/pts/3" becomes "LCK..pts_3".
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

bool lock_file_name_fits(const QString &location)
{
    // Measured in encoded bytes, not characters: a letter outside ASCII may take several.
    return lock_file_name(location).toLocal8Bit().size() <= MAX_FILE_NAME;
}

} // namespace tessary
