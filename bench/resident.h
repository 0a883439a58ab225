#pragma once

// What a benchmark process holds in memory, from the kernel's own count.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Resident memory of this process in MiB, or -1 where it cannot be read.
inline double resident_mib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}
