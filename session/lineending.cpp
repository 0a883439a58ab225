/*
 * Chooses the bytes of a line ending; AsConnected hands back the caller's own, and a value outside
 * the listed cases gives none.
 */
#include "session/lineending.h"

namespace tandrel {

QByteArray line_ending_bytes(LineEnding ending, const QByteArray &connected)
{
    switch (ending) {
    case LineEnding::AsConnected:
        return connected;
    case LineEnding::None:
        return {};
    case LineEnding::Cr:
        return "\r";
    case LineEnding::Lf:
        return "\n";
    case LineEnding::CrLf:
        return "\r\n";
    }
    return {};
}

} // namespace tandrel
