#include "session/bytecounters.h"

#include "session/messages.h"

namespace tandrel {

QString ByteCounters::text() const
{
    return QString::fromUtf8(messages::BYTE_COUNTERS)
        .arg(QString::number(received), QString::number(sent));
}

} // namespace tandrel
