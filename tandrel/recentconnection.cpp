/*
 * Decides whether two remembered connections are the same one, and words one for display. Both the
 * comparison and the label first work out which endpoint fields the mode uses, so that text left
 * in an unused field neither separates two entries nor shows. A serial port, when set, takes the
 * place of mode and fields in both.
 */
#include "tandrel/recentconnection.h"

#include "session/connectiontext.h"
#include "session/messages.h"

#include <QtGlobal>

namespace tandrel {

namespace {

using messages::text;

// The mode code of a button id, the first mode's for an id that names none.
QLatin1String mode_code(int mode)
{
    // Clamped to the table: -1 reads entry 0, an id past the end the last entry.
    return QLatin1String(
        messages::MODE_NAMES[size_t(qBound(0, mode, int(messages::MODE_NAMES.size()) - 1))]);
}

struct UsedFields {
    bool local = false;
    bool remote = false;
};

UsedFields used_fields(const RecentConnection &connection)
{
    const QLatin1String code = mode_code(connection.mode);
    if (code == QLatin1String(messages::TCPS))
        return {true, false};
    if (code == QLatin1String(messages::UDPS))
        // A fixed peer only when both remote fields are filled.
        return {true, !connection.remote_host.isEmpty() && !connection.remote_port.isEmpty()};
    return {false, true};
}

} // namespace

bool RecentConnection::same_connection(const RecentConnection &other) const
{
    // One serial side is enough to settle it here: against a network connection the answer is
    // false, whatever the fields hold.
    if (serial || other.serial)
        return serial && other.serial
            && tessary::system_location(serial->port)
            == tessary::system_location(other.serial->port);
    if (mode_code(mode) != mode_code(other.mode))
        return false;
    const UsedFields used = used_fields(*this);
    const UsedFields other_used = used_fields(other);
    if (used.local != other_used.local || used.remote != other_used.remote)
        return false;
    return (!used.local || (local_host == other.local_host && local_port == other.local_port))
        && (!used.remote || (remote_host == other.remote_host && remote_port == other.remote_port));
}

QString RecentConnection::label() const
{
    const int eol_id = qBound(0, eol, int(messages::EOL_LABELS.size()) - 1);
    if (serial)
        return text(messages::RECENT_ENTRY)
            .arg(text(messages::SERIAL_LABEL), serial_where(*serial),
                 text(messages::EOL_LABELS[size_t(eol_id)]));
    // A half-filled UDP peer is left out, as in same_connection.
    const UsedFields used = used_fields(*this);
    QStringList where;
    if (used.local)
        where << text(messages::STATUS_ON).arg(local_host + QLatin1Char(':') + local_port);
    if (used.remote)
        where << text(messages::STATUS_TO).arg(remote_host + QLatin1Char(':') + remote_port);
    const int mode_id = qBound(0, mode, int(messages::MODE_LABELS.size()) - 1);
    return text(messages::RECENT_ENTRY)
        .arg(text(messages::MODE_LABELS[size_t(mode_id)]), where.join(QLatin1Char(' ')),
             text(messages::EOL_LABELS[size_t(eol_id)]));
}

bool operator==(const RecentConnection &a, const RecentConnection &b)
{
    // Stricter than same_connection: the line ending, unused fields and all serial settings count
    // too.
    return a.mode == b.mode && a.local_host == b.local_host && a.local_port == b.local_port
        && a.remote_host == b.remote_host && a.remote_port == b.remote_port && a.eol == b.eol
        && a.serial == b.serial;
}

} // namespace tandrel
