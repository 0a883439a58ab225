#pragma once

#include "session/deviceprofile.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QVector>

#include <array>
#include <optional>

// Automatic answers and saved commands, in one file a person writes by hand:
//
//     # comments and blank lines are ignored
//     [answers]
//     ^PING (\d+)<TAB>PONG \1\r\n<TAB>0
//     ^STATUS\?<TAB>OK<TAB>250<TAB>off
//     [commands]
//     Reset<TAB>RESET\r\n
//     Status<TAB>STATUS?<TAB>text<TAB>connect
//
// One entry a line, its fields separated by one TAB. An answer is a pattern (the regular
// expression itself: its backslashes are its own), a reply (escapes and \1 .. \9, see
// parse_reply), an optional delay in milliseconds and an optional "on" or "off". A command is
// a name, a text with escapes, and optionally how the text is read (SAVED_FORMS) and what
// ending follows it (SAVED_ENDINGS). Without them (the file of an earlier version) the text's
// escapes are the bytes the command sends, its ending included; with them, for a "text" or
// "hex" command the escapes stand for the characters of its text. A comment starts with "#"
// in the first column; a blank line holds nothing but blanks. A name that starts with "#" or
// "\" is written with a "\" before it. Lines end in LF or CRLF; the file is UTF-8, with or
// without a byte-order mark. A device profile adds the sections [connection] and [view]
// (session/deviceprofile.h); a file with them still serves as an answers file.
namespace tandrel {

struct AnswerRule {
    QString pattern;
    QString reply;
    int delay_ms = 0;
    bool enabled = true;
};

struct SavedCommand {
    QString name;
    QString text; // as written, escapes not yet interpreted
    // The third and fourth fields as written, empty when the line has none.
    QString form = {};
    QString ending = {};
};

// The words of a command's third and fourth fields: how its text is read (in the order of
// SendForm) and the ending that follows it (in the order of CommandEol).
inline constexpr std::array<const char *, 3> SAVED_FORMS = {"text", "hex", "escapes"};
inline constexpr std::array<const char *, 5> SAVED_ENDINGS = {"connect", "none", "cr", "lf",
                                                              "crlf"};
inline constexpr const char *RULE_ON = "on";
inline constexpr const char *RULE_OFF = "off";

struct AnswersFile {
    QVector<AnswerRule> answers;
    QVector<SavedCommand> commands;
    DeviceProfile profile = {}; // [connection] and [view]; empty in a file without them
};

struct AnswersFileReading {
    std::optional<AnswersFile> file; // nothing when a line is malformed: no partial file
    int error_line = 0;              // 1-based; 0 when the file was read
    QString error;
    // Whether it has the sections [answers] and [commands]: a profile may set neither.
    bool has_answers = false;
    bool has_commands = false;
};

inline constexpr int MAX_ANSWER_DELAY_MS = 86400000; // one day
// What a file may hold: room for thousands of entries written by hand or saved by the window,
// and no more, so that a wrong file (a log, a device node) is refused before it is read whole.
inline constexpr qint64 MAX_ANSWERS_FILE_BYTES = 4 * 1024 * 1024;
inline constexpr int MAX_ANSWER_RULES = 10000;
inline constexpr int MAX_SAVED_COMMANDS = 10000;

bool operator==(const AnswerRule &a, const AnswerRule &b);
bool operator==(const SavedCommand &a, const SavedCommand &b);
bool operator==(const AnswersFile &a, const AnswersFile &b);

// Why the rule cannot answer (its pattern does not compile, its reply is malformed, its delay
// is out of range), or an empty text when it can.
QString answer_rule_problem(const AnswerRule &rule);
// The same, with the rule's pattern already compiled.
QString answer_rule_problem(const AnswerRule &rule, const QRegularExpression &pattern);
// The pattern compiled, once: the file's reader checks each rule's pattern, and the rules
// that then answer with it use the same compiled pattern, not one compiled again. Keeps the
// patterns of the last few rule sets (at most twice MAX_ANSWER_RULES); thread-safe.
QRegularExpression compiled_pattern(const QString &pattern);
// Why the command cannot be sent (no name, a malformed text, a form or an ending the file
// does not know), or an empty text.
QString saved_command_problem(const SavedCommand &command);

// The whole file, or the first malformed line with its number and why. A rule that is off
// may have a problem (it is kept, and never answers); one that is on may not.
AnswersFileReading parse_answers_file(const QByteArray &content);

// The file at path, read as parse_answers_file reads it. Only a regular file of at most
// MAX_ANSWERS_FILE_BYTES is read; a folder, a device, a pipe or a socket is refused without
// being read or waited on. A file that cannot be read gives error_line 0 and why.
AnswersFileReading read_answers_file(const QString &path);

// The file for these entries; parse_answers_file(format_answers_file(f)) gives f back when
// its rules that are on and its commands have no problem and no field holds a TAB, CR or LF
// or a pattern starts with "#" (which the file cannot hold as they are). Such characters are
// written as escapes (\t \r \n and \#), so that every entry still takes exactly one line;
// as_written gives the rule as it will read back.
QByteArray format_answers_file(const AnswersFile &file);

// The rule as the file holds it, meaning the same: TAB, CR and LF in its pattern and reply as
// escapes, a "#" that starts its pattern as "\#". Keeping rules in this form makes a file
// read back exactly what was written.
AnswerRule as_written(const AnswerRule &rule);
// The same for a text with escapes (a command's text in the escapes form).
QString escapes_as_written(const QString &text);

} // namespace tandrel
