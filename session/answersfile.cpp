/*
 * Turns the bytes of an answers file into rules, saved commands and a profile, and turns these
 * back into text. Reading goes from the opened file to UTF-8 decoding, then line by line through
 * read_line, which tracks the current section and hands the split fields to that section's reader;
 * the first malformed line ends it with a line number and a reason. The checks for a single rule
 * or command stand apart from the parsing, so a caller can use them without a file. Writing
 * escapes TABs and line ends, because these are what the reader splits on. Compiled patterns are
 * kept in one cache under a mutex, shared by all callers.
 */
#include "session/answersfile.h"

#include "session/escapes.h"
#include "session/hexparse.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {

namespace {

const QString ANSWERS_SECTION = QStringLiteral("[answers]");
const QString COMMANDS_SECTION = QStringLiteral("[commands]");

// None holds until the first section header; an entry met before that is refused.
enum class Section { None, Answers, Commands, Connection, View };

// The 1-based character at a UTF-16 offset of the text.
int character_at(const QString &text, int offset)
{
    // Each complete surrogate pair before the offset is two UTF-16 units but one character. For an
    // emoji followed by "(", the offset of "(" is 2, one pair is counted, and the result is 2 - 1
    // + 1 = 2, the second character.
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
    // Without this check an empty field would pass the loop untouched and read as a delay of 0.
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Tested after each digit, so value is at most MAX_ANSWER_DELAY_MS before the next
        // multiplication and a long run of digits cannot overflow it. Leading zeros are accepted:
        // "007" reads as 7.
        if (value > MAX_ANSWER_DELAY_MS)
            return std::nullopt;
    }
    return static_cast<int>(value);
}

template <size_t N>
bool is_one_of(const QString &word, const std::array<const char *, N> &words)
{
    return std::any_of(words.begin(), words.end(),
                       [&word](const char *known) { return word == QLatin1String(known); });
}

template <size_t N>
QString one_of_text(const std::array<const char *, N> &words)
{
    QStringList list;
    for (const char *word : words)
        list << QLatin1String(word);
    return list.join(QStringLiteral(", "));
}

// Why an answer's line is malformed, or an empty text.
QString read_answer(const QStringList &fields, AnswersFile &file)
{
    if (fields.size() < 2 || fields.size() > 4)
        return QStringLiteral("an answer needs 2 to 4 fields separated by TABs (pattern, "
                              "reply, delay, on or off), not %1")
            .arg(fields.size());
    // Rules that are switched off count towards the limit as well. The test comes before the
    // append, so a list of exactly MAX_ANSWER_RULES is still accepted.
    if (file.answers.size() >= MAX_ANSWER_RULES)
        return QStringLiteral("more than %1 answers: that is the most a file may hold")
            .arg(MAX_ANSWER_RULES);
    // A delay or on/off word left out of the line keeps the value AnswerRule starts with.
    AnswerRule rule{fields[0], fields[1]};
    if (fields.size() >= 3) {
        const std::optional<int> delay = parse_delay(fields[2]);
        if (!delay)
            return QStringLiteral("\"%1\" is not a delay: whole milliseconds from 0 to %2")
                .arg(fields[2].left(20))
                .arg(MAX_ANSWER_DELAY_MS);
        rule.delay_ms = *delay;
    }
    // The words are compared exactly, so "On" or "off " with a trailing space is refused rather
    // than taken for one of them.
    if (fields.size() == 4) {
        if (fields[3] != QLatin1String(RULE_ON) && fields[3] != QLatin1String(RULE_OFF))
            return QStringLiteral("\"%1\" is neither on nor off").arg(fields[3].left(20));
        rule.enabled = fields[3] == QLatin1String(RULE_ON);
    }
    // A rule that is off may wait for its mending; one that is on must be able to answer.
    const QString problem = rule.enabled ? answer_rule_problem(rule) : QString();
    // The file gains the rule only when there is no problem to report, so an empty return text
    // means it was stored.
    if (problem.isEmpty())
        file.answers.append(rule);
    return problem;
}

// A name that starts with "\#" or "\\" was written with a backslash before it.
QString read_name(const QString &field)
{
    // Undoes what field_text adds to a name: "\#a" reads as "#a" and "\\a" as "\a". A backslash
    // before another character is left alone, so a hand-written "\a" stays "\a".
    if (field.size() >= 2 && field[0] == QLatin1Char('\\')
        && (field[1] == QLatin1Char('#') || field[1] == QLatin1Char('\\')))
        return field.mid(1);
    return field;
}

QString read_command(const QStringList &fields, AnswersFile &file)
{
    if (fields.size() < 2 || fields.size() > 4)
        return QStringLiteral("a command needs 2 to 4 fields separated by TABs (name, text, "
                              "form, ending), not %1")
            .arg(fields.size());
    if (file.commands.size() >= MAX_SAVED_COMMANDS)
        return QStringLiteral("more than %1 commands: that is the most a file may hold")
            .arg(MAX_SAVED_COMMANDS);
    // Only the name is unescaped here. The text keeps its escapes as written, and
    // saved_command_problem interprets them just to check them.
    SavedCommand command{read_name(fields[0]), fields[1]};
    if (fields.size() >= 3) {
        command.form = fields[2];
        // A line with a form but no ending gets the second of SAVED_ENDINGS. With two fields both
        // words stay empty, which saved_command_problem accepts as a pair.
        command.ending = fields.size() == 4 ? fields[3] : QLatin1String(SAVED_ENDINGS[1]);
    }
    const QString problem = saved_command_problem(command);
    if (problem.isEmpty())
        file.commands.append(command);
    return problem;
}

bool is_blank(const QString &line)
{
    // Only spaces count as blank. A line holding a single TAB is an entry with two empty fields
    // and goes on to the section's reader.
    for (const QChar c : line) {
        if (c != QLatin1Char(' '))
            return false;
    }
    return true;
}

// Reads one line into the file, or says why it is malformed.
QString read_line(const QString &line, int number, Section &section, AnswersFile &file,
                  ProfileReader &profile)
{
    // Comments are passed over before the carriage return check, so one inside a comment does no
    // harm. This is also why an entry whose first field starts with "#" must be written with a
    // backslash.
    if (is_blank(line) || line.startsWith(QLatin1Char('#')))
        return {};
    // parse_answers_file has already removed the one CR of a CR LF line end, so a CR found here is
    // extra.
    if (line.contains(QLatin1Char('\r')))
        return QStringLiteral("a carriage return inside the line: write \\r in a reply or text");
    const bool has_tab = line.contains(QLatin1Char('\t'));
    // The TAB tells a header from an entry: a pattern such as "[0-9]+" is followed by a TAB and
    // its reply, so it is not taken for a section name.
    if (!has_tab && line.trimmed().startsWith(QLatin1Char('['))) {
        const QString name = line.trimmed();
        if (name == ANSWERS_SECTION)
            section = Section::Answers;
        else if (name == COMMANDS_SECTION)
            section = Section::Commands;
        else if (name == ProfileReader::CONNECTION_SECTION)
            section = Section::Connection;
        else if (name == ProfileReader::VIEW_SECTION)
            section = Section::View;
        else
            return QStringLiteral("\"%1\" is not a section: the sections are [answers], "
                                  "[commands], [connection] and [view]")
                .arg(name.left(40));
        return {};
    }
    // Empty parts are kept, so two TABs in a row enclose an empty field and a TAB at the end of
    // the line adds one to the count.
    const QStringList fields = line.split(QLatin1Char('\t'));
    switch (section) {
    case Section::Answers:
        return read_answer(fields, file);
    case Section::Commands:
        return read_command(fields, file);
    case Section::Connection:
        return profile.read_connection(fields, number);
    case Section::View:
        return profile.read_view(fields, number);
    case Section::None:
        break;
    }
    return QStringLiteral("an entry outside a section: start with [answers] or [commands]");
}

// Pattern and Name can stand first on a line and need their "#" guarded. Escaped is for replies
// and texts, which follow a TAB.
enum class Field { Pattern, Name, Escaped };

// A field's TABs, CRs and LFs as escapes, so that it fits in its place on a line, and a "#"
// that would start the line escaped (in a name a "\" too, so that it reads back as it was).
// In a pattern an escaped control character ("\" and a raw TAB) becomes \x{09}, which
// means the same.
QString field_text(const QString &field, Field kind)
{
    const bool pattern = kind == Field::Pattern;
    QString text;
    text.reserve(field.size());
    int backslashes = 0; // in a row, just before
    for (const QChar c : field) {
        const char16_t u = c.unicode();
        if (u == '\t' || u == '\r' || u == '\n') {
            // After an odd number of backslashes the last one already escapes the raw character.
            // For "\" and a raw TAB, adding "\t" would give "\\t", a literal backslash and a "t";
            // adding "x{09}" gives "\x{09}", still a TAB. After two backslashes the count is even
            // and "\t" is right.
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
    // In a regular expression "\#" still matches "#", so a pattern needs nothing undone on
    // reading, while read_name strips the backslash from a name. A name that already starts with a
    // backslash gets a second one: "\#a" is written "\\#a" and reads back as "\#a".
    if (kind != Field::Escaped && text.startsWith(QLatin1Char('#')))
        text.prepend(QLatin1Char('\\'));
    else if (kind == Field::Name && text.startsWith(QLatin1Char('\\')))
        text.prepend(QLatin1Char('\\'));
    return text;
}

AnswersFileReading refused(const QString &why) { return {std::nullopt, 0, why}; }

} // namespace

bool operator==(const AnswerRule &a, const AnswerRule &b)
{
    return a.pattern == b.pattern && a.reply == b.reply && a.delay_ms == b.delay_ms
        && a.enabled == b.enabled;
}

bool operator==(const SavedCommand &a, const SavedCommand &b)
{
    return a.name == b.name && a.text == b.text && a.form == b.form && a.ending == b.ending;
}

bool operator==(const AnswersFile &a, const AnswersFile &b)
{
    return a.answers == b.answers && a.commands == b.commands && a.profile == b.profile;
}

// Returns the compiled form of a pattern from a cache keyed by its text. Invalid patterns are
// cached too, so callers must still check isValid().
QRegularExpression compiled_pattern(const QString &pattern)
{
    static QMutex lock;
    static QHash<QString, QRegularExpression> compiled;
    // Held until the return, since the lookup, the clearing and the insertion all work on the one
    // shared table.
    const QMutexLocker locked(&lock);
    const auto known = compiled.constFind(pattern);
    if (known != compiled.constEnd())
        return *known;
    // Bounds the table by dropping all of it at once. The limit is twice a full rule list, so
    // checking one list over and over does not keep emptying it. Copies handed out earlier stay
    // usable, as they share ownership of the compiled data.
    if (compiled.size() >= 2 * MAX_ANSWER_RULES)
        compiled.clear();
    QRegularExpression regex(pattern);
    regex.isValid(); // compiled now, and shared by every copy
    compiled.insert(pattern, regex);
    return regex;
}

QString answer_rule_problem(const AnswerRule &rule)
{
    return answer_rule_problem(rule, compiled_pattern(rule.pattern));
}

// The regex must be compiled from rule.pattern, because the error offset it reports is looked up
// in that text.
QString answer_rule_problem(const AnswerRule &rule, const QRegularExpression &regex)
{
    // Must come first: captureCount() of an invalid expression is -1, which is no group count to
    // check a reply against.
    if (!regex.isValid())
        return QStringLiteral("invalid pattern: %1 at character %2")
            .arg(regex.errorString())
            .arg(character_at(rule.pattern, regex.patternErrorOffset()));
    EscapeResult error;
    if (!parse_reply(rule.reply, regex.captureCount(), &error))
        return field_problem("reply", error);
    // parse_delay already bounds a delay read from a file; this covers rules that were built some
    // other way.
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
    // Both words, or neither (a command of an earlier version).
    const bool has_words = !command.form.isEmpty() || !command.ending.isEmpty();
    // One word without the other is refused here or just below, since the empty one is then looked
    // up among the known words.
    if (has_words && !is_one_of(command.form, SAVED_FORMS))
        return QStringLiteral("\"%1\" is not a form: %2")
            .arg(command.form.left(20), one_of_text(SAVED_FORMS));
    if (has_words && !is_one_of(command.ending, SAVED_ENDINGS))
        return QStringLiteral("\"%1\" is not an ending: %2")
            .arg(command.ending.left(20), one_of_text(SAVED_ENDINGS));
    const EscapeResult text = interpret_escapes(command.text);
    if (!text.bytes)
        return field_problem("text", text);
    // For the first two forms the interpreted bytes must be UTF-8. A text of "\xFF" gives the
    // single byte 0xFF and is reported as byte 1, while a command without a form may hold it.
    if (command.form == QLatin1String(SAVED_FORMS[0])
        || command.form == QLatin1String(SAVED_FORMS[1])) {
        // The escapes stand for the characters of a text.
        const int invalid = first_invalid_utf8(*text.bytes);
        if (invalid < text.bytes->size())
            return QStringLiteral("text: byte %1 is not UTF-8 in a %2 command")
                .arg(invalid + 1)
                .arg(command.form);
        if (command.form == QLatin1String(SAVED_FORMS[1])) {
            // The hex digits are parsed after the escapes are resolved, so a separator written as
            // an escape is judged as the character it stands for.
            const HexParseResult hex = parse_hex_bytes(QString::fromUtf8(*text.bytes));
            if (!hex.bytes)
                return QStringLiteral("text: %1").arg(hex.reason);
        }
    }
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
    ProfileReader profile;
    Section section = Section::None;
    AnswersFileReading reading;
    for (int i = 0; i < lines.size(); ++i) {
        QString &line = lines[i];
        // Takes off one CR, so files with CR LF line ends read like those with LF. A second CR
        // stays and read_line refuses it.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QString error = read_line(line, i + 1, section, file, profile);
        // No partial result is handed out: what was read so far is dropped with the local file.
        if (!error.isEmpty())
            return {std::nullopt, i + 1, error};
        // Set after read_line, so the header line itself counts. A section that is present but
        // empty can thus be told from one that is absent.
        reading.has_answers |= section == Section::Answers;
        reading.has_commands |= section == Section::Commands;
    }
    // Asked after the last line, once the reader has seen all entries; it supplies its own line
    // number because the loop's is gone by then.
    if (const auto problem = profile.problem())
        return {std::nullopt, problem->first, problem->second};
    file.profile = profile.profile();
    reading.file = std::move(file);
    return reading;
}

AnswersFileReading read_answers_file(const QString &path)
{
    // Opened without waiting (a pipe with no writer would hold the open), then looked at
    // before anything is read.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return refused(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    // From a successful open on, QFile owns the descriptor and the early returns below close it.
    // When the open fails, it must be closed by hand.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return refused(file.errorString());
    }
    struct stat info { };
    // Looks at the open descriptor, not the path, so the file examined is the one that is read
    // even if the path is replaced meanwhile.
    if (::fstat(descriptor, &info) != 0)
        return refused(QString::fromLocal8Bit(std::strerror(errno)));
    // A folder can be opened read-only, so it gets this far and needs its own message.
    if (S_ISDIR(info.st_mode))
        return refused(QStringLiteral("it is a folder, not a file"));
    if (!S_ISREG(info.st_mode))
        return refused(QStringLiteral("it is not a file but a device, a pipe or a socket"));
    const QString too_large = QStringLiteral("it is larger than %1 MiB (%2 bytes), the most an "
                                             "answers file may hold")
                                  .arg(MAX_ANSWERS_FILE_BYTES / (1024 * 1024))
                                  .arg(MAX_ANSWERS_FILE_BYTES);
    if (info.st_size > MAX_ANSWERS_FILE_BYTES)
        return refused(too_large);
    // It may have grown since.
    const QByteArray content = file.read(MAX_ANSWERS_FILE_BYTES + 1);
    // One byte more than the limit was asked for, so a file that grew past it shows up as too
    // large instead of being cut off and parsed.
    if (content.size() > MAX_ANSWERS_FILE_BYTES)
        return refused(too_large);
    // A failed read gives back short or empty content, which would otherwise be parsed as though
    // it were the whole file.
    if (file.error() != QFileDevice::NoError)
        return refused(file.errorString());
    return parse_answers_file(content);
}

QByteArray format_answers_file(const AnswersFile &file)
{
    QString text = QStringLiteral(
        "# Automatic answers and saved commands. Fields are separated by one TAB.\n"
        "# [answers]: pattern, reply (\\1 .. \\9 for the pattern's groups), delay in ms,\n"
        "#   off for a rule that is switched off.\n"
        "# [commands]: name, text, and how the text is read (text, hex or escapes) with the\n"
        "#   ending that follows it (connect, none, cr, lf or crlf); without them the text's\n"
        "#   escapes are what is sent. Replies and texts take \\r \\n \\t \\0 \\\\ and \\xNN.\n");
    if (!file.profile.empty())
        text +=
            QStringLiteral(
                "# [connection]: a key and its value: mode (tcp, tcp-listen, udp, udp-listen or\n"
                "#   serial), local and remote (HOST:PORT), or for a serial port port, baud,\n"
                "#   framing (8N1) and flow (none, rtscts, xonxoff); line ending (cr, lf,\n"
                "#   crlf, none); reconnect (on, off).\n"
                "# [view]: timestamps, show sent data, control characters, hex (on, off);\n"
                "#   scrollback (lines the pane keeps).\n")
            + format_profile(file.profile);
    // Both headers are written even when their lists are empty, so reading the text back sets
    // has_answers and has_commands.
    text += ANSWERS_SECTION + QLatin1Char('\n');
    for (const AnswerRule &rule : file.answers) {
        // The delay is written even when it is 0, because "off" is recognised only as the fourth
        // field.
        text += field_text(rule.pattern, Field::Pattern) + QLatin1Char('\t')
            + field_text(rule.reply, Field::Escaped) + QLatin1Char('\t')
            + QString::number(rule.delay_ms);
        // Only a rule that is off says so: a file of rules that are on reads in earlier
        // versions too.
        if (!rule.enabled)
            text += QLatin1Char('\t') + QLatin1String(RULE_OFF);
        text += QLatin1Char('\n');
    }
    text += COMMANDS_SECTION + QLatin1Char('\n');
    for (const SavedCommand &command : file.commands) {
        text += field_text(command.name, Field::Name) + QLatin1Char('\t')
            + field_text(command.text, Field::Escaped);
        // The two words go out together or not at all, matching the pairing saved_command_problem
        // asks for.
        if (!command.form.isEmpty() || !command.ending.isEmpty())
            text += QLatin1Char('\t') + command.form + QLatin1Char('\t') + command.ending;
        text += QLatin1Char('\n');
    }
    return text.toUtf8();
}

// Gives the rule as it would come back from a written file: a raw TAB in the pattern becomes "\t"
// and a leading "#" becomes "\#". Compare with this form, not the original, to tell whether a rule
// equals one read from a file. Applying it twice changes nothing more.
AnswerRule as_written(const AnswerRule &rule)
{
    AnswerRule written = rule;
    written.pattern = field_text(rule.pattern, Field::Pattern);
    written.reply = escapes_as_written(rule.reply);
    return written;
}

QString escapes_as_written(const QString &text) { return field_text(text, Field::Escaped); }

} // namespace tandrel
