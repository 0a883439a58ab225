/*
 * Formats the received and sent totals as one line of text.
 */
#include "tandrel/bytecounters.h"

namespace tandrel
{

QString ByteCounters::text() const
{
    return QStringLiteral("Received %1 B \u00B7 Sent %2 B")
        .arg(QString::number(received), QString::number(sent));
}

} // namespace tandrel
