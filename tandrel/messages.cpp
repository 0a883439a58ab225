/*
 * Composes the window's title text from two UTF-8 constants.
 */
#include "tandrel/messages.h"

namespace tandrel::messages {

QString window_title()
{
    // One arg call fills both, so a "%2" inside the name stays literal.
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(application_name),
                                         QString::fromUtf8(application_version));
}

} // namespace tandrel::messages
