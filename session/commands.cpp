#include "session/commands.h"

#include "session/escapes.h"
#include "session/hexparse.h"
#include "session/messages.h"

namespace tandrel {

namespace {

QByteArray ending(CommandEol eol, const QString &connection_eol)
{
    switch (eol) {
    case CommandEol::AsConnected:
        return connection_eol.toUtf8();
    case CommandEol::None:
        return {};
    case CommandEol::Cr:
        return "\r";
    case CommandEol::Lf:
        return "\n";
    case CommandEol::CrLf:
        return "\r\n";
    }
    return {};
}

} // namespace

bool operator==(const CommandEntry &a, const CommandEntry &b)
{
    return a.name == b.name && a.text == b.text && a.form == b.form && a.eol == b.eol;
}

SendPayload payload_of(const QString &text, SendForm form, CommandEol eol,
                       const QString &connection_eol)
{
    SendPayload payload;
    switch (form) {
    case SendForm::Text:
        // Plain text with the Connect's ending is the one sent as text, as Send does.
        if (eol == CommandEol::AsConnected)
            payload.text = text;
        else
            payload.bytes = text.toUtf8() + ending(eol, connection_eol);
        break;
    case SendForm::Hex: {
        const HexParseResult parsed = parse_hex_bytes(text);
        if (parsed.bytes)
            payload.bytes = *parsed.bytes + ending(eol, connection_eol);
        else
            payload.refused = parsed.reason;
        break;
    }
    case SendForm::Escapes: {
        const EscapeResult parsed = interpret_escapes(text);
        if (parsed.bytes)
            payload.bytes = *parsed.bytes + ending(eol, connection_eol);
        else
            payload.refused =
                messages::text(messages::ESCAPE_MALFORMED).arg(parsed.reason).arg(parsed.position);
        break;
    }
    }
    return payload;
}

SendPayload payload_of(const CommandEntry &command, const QString &connection_eol)
{
    return payload_of(command.text, command.form, command.eol, connection_eol);
}

std::optional<SavedCommand> to_saved(const CommandEntry &command)
{
    const CommandEol own = command.eol == CommandEol::AsConnected ? CommandEol::None : command.eol;
    const SendPayload payload = payload_of(command.text, command.form, own, QString());
    if (!payload.refused.isEmpty())
        return std::nullopt;
    const QByteArray bytes = payload.text ? payload.text->toUtf8() : payload.bytes;
    return SavedCommand{command.name, escape_bytes(bytes)};
}

CommandEntry from_saved(const SavedCommand &saved)
{
    return CommandEntry{saved.name, saved.text, SendForm::Escapes, CommandEol::None};
}

} // namespace tandrel
