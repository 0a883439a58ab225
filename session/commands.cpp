/*
 * Turns a command's text into the bytes to send, and converts commands to and from the words and
 * escapes kept in the file. payload_of() reads the text in its form and reports one it cannot read
 * in refused. to_saved() runs it too, so that a command that cannot be sent is not saved, and
 * from_saved() goes the other way. Both take an enumerator's value as its place in the word
 * tables, so the tables must keep the enums' order.
 */
#include "session/commands.h"

#include "session/escapes.h"
#include "session/hexparse.h"
#include "session/messages.h"

#include <algorithm>

namespace tandrel {

namespace {

// These catch a missing or extra word, not words in the wrong order.
static_assert(SAVED_FORMS.size() == size_t(SendForm::Escapes) + 1, "a word for every form");
static_assert(SAVED_ENDINGS.size() == size_t(CommandEol::CrLf) + 1, "a word for every ending");

} // namespace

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
    SavedCommand saved{command.name, command.text, QString(), QString()};
    // Escapes with no ending of their own are what a file of an earlier version holds.
    if (command.form != SendForm::Escapes || command.eol != CommandEol::None) {
        // The characters typed are escaped, not the bytes they stand for: the hex text 48 49 is
        // kept as those five characters, not as HI.
        if (command.form != SendForm::Escapes)
            saved.text = escape_bytes(command.text.toUtf8());
        saved.form = QLatin1String(SAVED_FORMS.at(static_cast<size_t>(command.form)));
        saved.ending = QLatin1String(SAVED_ENDINGS.at(static_cast<size_t>(command.eol)));
    }
    // Nothing the file would refuse on reading (no name, a text that cannot be sent).
    if (!payload_of(command).refused.isEmpty() || !saved_command_problem(saved).isEmpty())
        return std::nullopt;
    return saved;
}

CommandEntry from_saved(const SavedCommand &saved)
{
    const auto index_of = [](const QString &word, const auto &words) {
        const auto found = std::find_if(words.begin(), words.end(), [&word](const char *known) {
            return word == QLatin1String(known);
        });
        return found == words.end() ? -1 : static_cast<int>(found - words.begin());
    };
    const int form = index_of(saved.form, SAVED_FORMS);
    const int eol = index_of(saved.ending, SAVED_ENDINGS);
    // One unknown word is enough to set both aside: the text is then read as escapes with no
    // ending.
    if (form < 0 || eol < 0)
        return CommandEntry{saved.name, saved.text, SendForm::Escapes, CommandEol::None};
    QString text = saved.text;
    if (SendForm(form) != SendForm::Escapes) {
        // If the escapes do not parse, the text stays as it was saved.
        if (const std::optional<QByteArray> bytes = interpret_escapes(saved.text).bytes)
            text = QString::fromUtf8(*bytes);
    }
    return CommandEntry{saved.name, text, SendForm(form), CommandEol(eol)};
}

} // namespace tandrel
