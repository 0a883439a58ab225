#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// Automatic answers and saved commands, in one file a person writes by hand:
//
//     # comments and blank lines are ignored
//     [answers]
//     ^PING (\d+)<TAB>PONG \1\r\n<TAB>0
//     [commands]
//     Reset<TAB>RESET\r\n
//
// One entry a line, its fields separated by one TAB. An answer is a pattern (the regular
// expression itself: its backslashes are its own), a reply (escapes and \1 .. \9, see
// parse_reply) and an optional delay in milliseconds. A command is a name and a text with
// escapes. A comment starts with "#" in the first column; a blank line holds nothing but
// blanks. Lines end in LF or CRLF; the file is UTF-8, with or without a byte-order mark.
namespace tandrel {

// The file keeps what a rule says, not whether it is switched on: `enabled` is not written,
// and every rule reads back enabled.
struct AnswerRule {
    QString pattern;
    QString reply;
    int delay_ms = 0;
    bool enabled = true;
};

struct SavedCommand {
    QString name;
    QString text; // as written, escapes not yet interpreted
};

struct AnswersFile {
    QVector<AnswerRule> answers;
    QVector<SavedCommand> commands;
};

struct AnswersFileReading {
    std::optional<AnswersFile> file; // nothing when a line is malformed: no partial file
    int error_line = 0;              // 1-based; 0 when the file was read
    QString error;
};

inline constexpr int MAX_ANSWER_DELAY_MS = 86400000; // one day

bool operator==(const AnswerRule &a, const AnswerRule &b);
bool operator==(const SavedCommand &a, const SavedCommand &b);
bool operator==(const AnswersFile &a, const AnswersFile &b);

// Why the rule cannot answer (its pattern does not compile, its reply is malformed, its delay
// is out of range), or an empty text when it can.
QString answer_rule_problem(const AnswerRule &rule);
// Why the command cannot be sent (no name, a malformed text), or an empty text.
QString saved_command_problem(const SavedCommand &command);

// The whole file, or the first malformed line with its number and why.
AnswersFileReading parse_answers_file(const QByteArray &content);

// The file for these entries; parse_answers_file(format_answers_file(f)) gives f back (with
// every rule enabled) when its rules and commands have no problem and no field holds a TAB,
// CR or LF or starts with "#" (which the file cannot hold as they are). Such characters are
// written as escapes (\t \r \n and \#), so that every entry still takes exactly one line.
QByteArray format_answers_file(const AnswersFile &file);

} // namespace tandrel
