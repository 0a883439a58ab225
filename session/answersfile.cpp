#include "session/answersfile.h"

#include "session/escapes.h"

#include <QRegularExpression>

namespace tandrel {

namespace {

const QString ANSWERS_SECTION = QStringLiteral("[answers]");
const QString COMMANDS_SECTION = QStringLiteral("[commands]");

enum class Section { None, Answers, Commands };

// The 1-based character at a UTF-16 offset of the text.
int character_at(const QString &text, int offset)
{
    int surrogate_pairs = 0;
    for (int i = 1; i < offset && i < text.size(); ++i)
        surrogate_pairs += text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate();
    return offset - surrogate_pairs + 1;
}

QString field_problem(const char *field, const EscapeResult &error)
{
    return QStringLiteral("%1, character %2: %3")
        .arg(QLatin1String(field))
        .arg(error.position)
        .arg(error.reason);
}

// A delay as written: decimal digits only.
std::optional<int> parse_delay(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > MAX_ANSWER_DELAY_MS)
            return std::nullopt;
    }
    return static_cast<int>(value);
}

// Why an answer's line is malformed, or an empty text.
QString read_answer(const QStringList &fields, AnswersFile &file)
{
    if (fields.size() != 2 && fields.size() != 3)
        return QStringLiteral("an answer needs 2 or 3 fields separated by TABs (pattern, "
                              "reply, delay), not %1")
            .arg(fields.size());
    AnswerRule rule{fields[0], fields[1]};
    if (fields.size() == 3) {
        const std::optional<int> delay = parse_delay(fields[2]);
        if (!delay)
            return QStringLiteral("\"%1\" is not a delay: whole milliseconds from 0 to %2")
                .arg(fields[2].left(20))
                .arg(MAX_ANSWER_DELAY_MS);
        rule.delay_ms = *delay;
    }
    const QString problem = answer_rule_problem(rule);
    if (problem.isEmpty())
        file.answers.append(rule);
    return problem;
}

QString read_command(const QStringList &fields, AnswersFile &file)
{
    if (fields.size() != 2)
        return QStringLiteral("a command needs 2 fields separated by a TAB (name, text), not %1")
            .arg(fields.size());
    const SavedCommand command{fields[0], fields[1]};
    const QString problem = saved_command_problem(command);
    if (problem.isEmpty())
        file.commands.append(command);
    return problem;
}

bool is_blank(const QString &line)
{
    for (const QChar c : line) {
        if (c != QLatin1Char(' '))
            return false;
    }
    return true;
}

// Reads one line into the file, or says why it is malformed.
QString read_line(const QString &line, Section &section, AnswersFile &file)
{
    if (is_blank(line) || line.startsWith(QLatin1Char('#')))
        return {};
    if (line.contains(QLatin1Char('\r')))
        return QStringLiteral("a carriage return inside the line: write \\r in a reply or text");
    const bool has_tab = line.contains(QLatin1Char('\t'));
    if (!has_tab && line.trimmed().startsWith(QLatin1Char('['))) {
        const QString name = line.trimmed();
        if (name == ANSWERS_SECTION)
            section = Section::Answers;
        else if (name == COMMANDS_SECTION)
            section = Section::Commands;
        else
            return QStringLiteral("\"%1\" is not a section: the sections are [answers] and "
                                  "[commands]")
                .arg(name.left(40));
        return {};
    }
    const QStringList fields = line.split(QLatin1Char('\t'));
    switch (section) {
    case Section::Answers:
        return read_answer(fields, file);
    case Section::Commands:
        return read_command(fields, file);
    case Section::None:
        break;
    }
    return QStringLiteral("an entry outside a section: start with [answers] or [commands]");
}

enum class Field { Pattern, Name, Escaped };

// A field's TABs, CRs and LFs as escapes, so that it fits in its place on a line, and a "#"
// that would start the line escaped. In a pattern an escaped control character ("\" and a
// raw TAB) becomes \x{09}, which means the same.
QString field_text(const QString &field, Field kind)
{
    const bool pattern = kind == Field::Pattern;
    QString text;
    text.reserve(field.size());
    int backslashes = 0; // in a row, just before
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (u == '\t' || u == '\r' || u == '\n') {
            if (pattern && backslashes % 2 == 1)
                text += QStringLiteral("x{%1}").arg(u, 2, 16, QChar('0'));
            else
                text += u == '\t' ? QLatin1String("\\t")
                    : u == '\r'   ? QLatin1String("\\r")
                                  : QLatin1String("\\n");
        } else {
            text += c;
        }
        backslashes = u == '\\' ? backslashes + 1 : 0;
    }
    if (kind != Field::Escaped && text.startsWith(QLatin1Char('#')))
        text.prepend(QLatin1Char('\\'));
    return text;
}

} // namespace

bool operator==(const AnswerRule &a, const AnswerRule &b)
{
    return a.pattern == b.pattern && a.reply == b.reply && a.delay_ms == b.delay_ms
        && a.enabled == b.enabled;
}

bool operator==(const SavedCommand &a, const SavedCommand &b)
{
    return a.name == b.name && a.text == b.text;
}

bool operator==(const AnswersFile &a, const AnswersFile &b)
{
    return a.answers == b.answers && a.commands == b.commands;
}

QString answer_rule_problem(const AnswerRule &rule)
{
    const QRegularExpression regex(rule.pattern);
    if (!regex.isValid())
        return QStringLiteral("invalid pattern: %1 at character %2")
            .arg(regex.errorString())
            .arg(character_at(rule.pattern, regex.patternErrorOffset()));
    EscapeResult error;
    if (!parse_reply(rule.reply, regex.captureCount(), &error))
        return field_problem("reply", error);
    if (rule.delay_ms < 0 || rule.delay_ms > MAX_ANSWER_DELAY_MS)
        return QStringLiteral("a delay of %1 ms is not within 0 to %2")
            .arg(rule.delay_ms)
            .arg(MAX_ANSWER_DELAY_MS);
    return {};
}

QString saved_command_problem(const SavedCommand &command)
{
    if (command.name.trimmed().isEmpty())
        return QStringLiteral("a command needs a name");
    const EscapeResult text = interpret_escapes(command.text);
    if (!text.bytes)
        return field_problem("text", text);
    return {};
}

AnswersFileReading parse_answers_file(const QByteArray &content)
{
    static const QByteArray BOM("\xEF\xBB\xBF");
    const QByteArray body = content.startsWith(BOM) ? content.mid(BOM.size()) : content;
    const int invalid = first_invalid_utf8(body);
    if (invalid < body.size())
        return {std::nullopt, body.left(invalid).count('\n') + 1,
                QStringLiteral("not UTF-8: byte 0x%1")
                    .arg(QString::number(static_cast<unsigned char>(body[invalid]), 16)
                             .toUpper()
                             .rightJustified(2, QLatin1Char('0')))};
    // Decoded exactly (QString::fromUtf8 would drop a byte-order mark that starts a line).
    QStringList lines = matchable_text(body).split(QLatin1Char('\n'));
    AnswersFile file;
    Section section = Section::None;
    for (int i = 0; i < lines.size(); ++i) {
        QString &line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString error = read_line(line, section, file);
        if (!error.isEmpty())
            return {std::nullopt, i + 1, error};
    }
    return {file, 0, QString()};
}

QByteArray format_answers_file(const AnswersFile &file)
{
    QString text = QStringLiteral(
        "# Automatic answers and saved commands. Fields are separated by one TAB.\n"
        "# [answers]: pattern, reply (\\1 .. \\9 for the pattern's groups), delay in ms.\n"
        "# [commands]: name, text. Replies and texts take \\r \\n \\t \\0 \\\\ and \\xNN.\n");
    text += ANSWERS_SECTION + QLatin1Char('\n');
    for (const AnswerRule &rule : file.answers)
        text += field_text(rule.pattern, Field::Pattern) + QLatin1Char('\t')
            + field_text(rule.reply, Field::Escaped) + QLatin1Char('\t')
            + QString::number(rule.delay_ms) + QLatin1Char('\n');
    text += COMMANDS_SECTION + QLatin1Char('\n');
    for (const SavedCommand &command : file.commands)
        text += field_text(command.name, Field::Name) + QLatin1Char('\t')
            + field_text(command.text, Field::Escaped) + QLatin1Char('\n');
    return text.toUtf8();
}

} // namespace tandrel
