#include "session/commands.h"

#include "session/escapes.h"
#include "session/hexparse.h"
#include "session/messages.h"

namespace tandrel {

bool operator==(const CommandEntry &a, const CommandEntry &b)
{
    return a.name == b.name && a.text == b.text && a.form == b.form && a.eol == b.eol;
}

SendPayload payload_of(const QString &text, SendForm form, LineEnding ending)
{
    SendPayload payload;
    payload.ending = ending;
    switch (form) {
    case SendForm::Text:
        payload.bytes = text.toUtf8();
        break;
    case SendForm::Hex: {
        const HexParseResult parsed = parse_hex_bytes(text);
        if (parsed.bytes)
            payload.bytes = *parsed.bytes;
        else
            payload.refused = parsed.reason;
        break;
    }
    case SendForm::Escapes: {
        const EscapeResult parsed = interpret_escapes(text);
        if (parsed.bytes)
            payload.bytes = *parsed.bytes;
        else
            payload.refused =
                messages::text(messages::ESCAPE_MALFORMED).arg(parsed.reason).arg(parsed.position);
        break;
    }
    }
    return payload;
}

SendPayload payload_of(const CommandEntry &command)
{
    return payload_of(command.text, command.form, command.eol);
}

std::optional<SavedCommand> to_saved(const CommandEntry &command)
{
    const SendPayload payload = payload_of(command);
    if (!payload.refused.isEmpty())
        return std::nullopt;
    // An ending of its own is part of what it sends; the Connect's is left out.
    const QByteArray bytes = payload.bytes + line_ending_bytes(payload.ending, QByteArray());
    return SavedCommand{command.name, escape_bytes(bytes)};
}

CommandEntry from_saved(const SavedCommand &saved)
{
    return CommandEntry{saved.name, saved.text, SendForm::Escapes, CommandEol::None};
}

} // namespace tandrel
