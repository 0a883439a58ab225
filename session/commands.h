#pragma once

#include "session/answersfile.h"
#include "session/lineending.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tandrel {

// How a text to send is read.
enum class SendForm {
    Text,    // as it is, in UTF-8
    Hex,     // hex byte pairs ("48 49 0d")
    Escapes, // text with \r \n \t \0 \\ \xNN
};

// What a saved command ends with.
using CommandEol = LineEnding;

// A named send, kept for sending again with a click or a function key.
struct CommandEntry {
    QString name;
    QString text;
    SendForm form = SendForm::Escapes;
    CommandEol eol = CommandEol::AsConnected;
};

bool operator==(const CommandEntry &a, const CommandEntry &b);

// What to hand the session for a text read in a form: its bytes and the line ending that
// follows them (the session adds it), or why nothing can be sent.
struct SendPayload {
    QByteArray bytes;
    LineEnding ending = LineEnding::AsConnected;
    QString refused;
};

SendPayload payload_of(const QString &text, SendForm form, LineEnding ending);
SendPayload payload_of(const CommandEntry &command);

// The file keeps a command field by field: its name, its text, how the text is read and its
// ending, so that it reads back as it was. A command in the escapes form with no ending is
// kept as a file of an earlier version keeps it (a name and the escapes it sends), and such a
// file's commands read back that way. Nothing when the command cannot be sent or has no name.
std::optional<SavedCommand> to_saved(const CommandEntry &command);
CommandEntry from_saved(const SavedCommand &saved);

} // namespace tandrel
