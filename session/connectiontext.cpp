#include "session/connectiontext.h"

#include "session/messages.h"

namespace tandrel {

using messages::text;

QString peer_text(const tessary::PeerAddress &peer)
{
    return QStringLiteral("%1:%2").arg(QString::fromStdString(peer.host)).arg(peer.port);
}

QString peer_text(const std::optional<tessary::PeerAddress> &peer)
{
    return peer ? peer_text(*peer) : QString();
}

QString client_text(const tessary::PeerAddress &peer)
{
    if (peer.host.empty())
        return text(messages::CLIENT_UNNAMED);
    return text(messages::CLIENT_NAMED).arg(peer_text(peer));
}

QString client_text(const std::optional<tessary::PeerAddress> &peer)
{
    return client_text(peer.value_or(tessary::PeerAddress{}));
}

QString connection_label(const SessionSettings &settings)
{
    return settings.serial ? text(messages::SERIAL_LABEL) : messages::mode_label(settings.mode);
}

QString connection_where(const SessionSettings &settings)
{
    if (settings.serial)
        return serial_where(*settings.serial);
    return tessary::is_server(settings.mode)
        ? text(messages::STATUS_ON).arg(settings.local.text.value_or(QString()))
        : text(messages::STATUS_TO).arg(settings.remote.text.value_or(QString()));
}

QString serial_where(const tessary::SerialSettings &settings)
{
    return text(messages::SERIAL_WHERE).arg(settings.port, tessary::settings_text(settings));
}

} // namespace tandrel
