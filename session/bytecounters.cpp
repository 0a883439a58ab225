/*
 * Fills the message templates in a fixed order, received before sent, and appends lost datagrams
 * only when above zero.
 */
#include "session/bytecounters.h"

#include "session/messages.h"

namespace tandrel {

QString ByteCounters::text() const
{
    QString text = QString::fromUtf8(messages::BYTE_COUNTERS)
                       .arg(QString::number(received), QString::number(sent));
    if (lost_datagrams > 0)
        text += QString::fromUtf8(messages::LOST_DATAGRAMS).arg(lost_datagrams);
    return text;
}

} // namespace tandrel
