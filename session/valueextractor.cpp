#include "session/valueextractor.h"

#include "session/messages.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandrel {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
// What a device sends without a line end is a line of its own beyond this, so that a stream
// that never ends a line (binary data) does not pile up here.
constexpr int MAX_LINE_BYTES = 64 * 1024;
// A pattern that backtracks without end (the operator's "(a|aa)+$") gives up on a line after
// this many steps of the matcher, some 0.2 ms, instead of the library's own 10,000,000 (40 ms
// and more a line): the line does not match. Patterns of values come nowhere near it.
const QString MATCH_LIMIT = QStringLiteral("(*LIMIT_MATCH=100000)");

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A letter (any byte of a character beyond ASCII counts as one) or an underscore.
bool is_word_start(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    const unsigned char lower = byte | 0x20;
    return (lower >= 'a' && lower <= 'z') || byte == '_' || byte >= 0x80;
}

bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A number may start at i: nothing of a word, a number or a dotted name goes just before it.
bool may_start_at(const char *d, int i)
{
    return i == 0 || !(is_word_char(d[i - 1]) || d[i - 1] == '.');
}

// The length of nan, inf or infinity (any letter case) at i, as a whole word; 0 when none.
int special_at(const char *d, int i, int n)
{
    for (const char *word : {"infinity", "inf", "nan"}) {
        const int length = int(qstrlen(word));
        if (i + length <= n && qstrnicmp(d + i, word, uint(length)) == 0
            && (i + length == n || !is_word_char(d[i + length])))
            return length;
    }
    return 0;
}

// The length of a decimal number without its sign at i ("12", "0.25", ".5", "1e-3"); 0 when
// none. A dot without a digit after it ends the number (a sentence's full stop).
int decimal_at(const char *d, int i, int n)
{
    int j = i;
    while (j < n && is_digit(d[j]))
        ++j;
    if (j + 1 < n && d[j] == '.' && is_digit(d[j + 1])) {
        j += 2;
        while (j < n && is_digit(d[j]))
            ++j;
    } else if (j == i) {
        return 0;
    }
    if (j < n && (d[j] | 0x20) == 'e') {
        int k = j + 1;
        if (k < n && (d[k] == '+' || d[k] == '-'))
            ++k;
        if (k < n && is_digit(d[k])) {
            while (k < n && is_digit(d[k]))
                ++k;
            j = k;
        }
    }
    return j - i;
}

double value_of(const char *d, int length)
{
    const int sign = d[0] == '+' || d[0] == '-' ? 1 : 0;
    if (is_word_start(d[sign])) {
        const double special =
            (d[sign] | 0x20) == 'n' ? NOT_A_NUMBER : std::numeric_limits<double>::infinity();
        return d[0] == '-' ? -special : special;
    }
    // Too large reads as inf, too small as 0: what the text means, as near as a double gets.
    return QByteArray::fromRawData(d, length).toDouble();
}

// The name that the word just before `at` gives a number: blanks and one "=" or ":" may
// stand between. A word glued to the end of a number is that number's unit ("23.4C 45%"),
// never the next one's name.
QString name_before(const char *d, int at)
{
    int k = at - 1;
    while (k >= 0 && is_blank(d[k]))
        --k;
    if (k >= 0 && (d[k] == '=' || d[k] == ':')) {
        --k;
        while (k >= 0 && is_blank(d[k]))
            --k;
    }
    if (k < 0 || !is_word_char(d[k]))
        return QString();
    int w = k;
    while (w > 0 && is_word_char(d[w - 1]))
        --w;
    if (!is_word_start(d[w]) || (w > 0 && (is_digit(d[w - 1]) || d[w - 1] == '.')))
        return QString();
    if (special_at(d, w, k + 1) == k + 1 - w)
        return QString(); // "nan 5": a number, not a name
    return QString::fromUtf8(d + w, k + 1 - w);
}

// Each number of line: where it starts and how long it is, sign included.
template <typename Found>
void scan_numbers(const QByteArray &line, Found found)
{
    const char *d = line.constData();
    const int n = line.size();
    int i = 0;
    while (i < n) {
        const char c = d[i];
        if (is_word_start(c)) {
            if (may_start_at(d, i)) {
                if (const int length = special_at(d, i, n)) {
                    found(i, length);
                    i += length;
                    continue;
                }
            }
            while (i < n && is_word_char(d[i]))
                ++i;
            continue;
        }
        if ((is_digit(c) || c == '.' || c == '+' || c == '-') && may_start_at(d, i)) {
            const int body = i + (c == '+' || c == '-' ? 1 : 0);
            int length = body < n ? decimal_at(d, body, n) : 0;
            if (length == 0 && body > i && body < n)
                length = special_at(d, body, n);
            if (length > 0) {
                found(i, body - i + length);
                i = body + length;
                continue;
            }
        }
        ++i;
    }
}

double first_number_in(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    double value = NOT_A_NUMBER;
    bool seen = false;
    scan_numbers(bytes, [&](int at, int length) {
        if (!seen)
            value = value_of(bytes.constData() + at, length);
        seen = true;
    });
    return value;
}

// When each line of an entry began, asked for in order: its own time where the device's bytes
// give one, else the time of the line before it.
class LineTimes {
public:
    explicit LineTimes(const TranscriptEntry &entry)
        : starts_(entry.line_starts),
          time_ms_(entry.time_ms)
    {
    }
    // The time of the line that holds byte `at`; never asked for an earlier byte than before.
    qint64 at(int at)
    {
        while (next_ < starts_.size() && starts_[next_].offset <= at)
            time_ms_ = starts_[next_++].time_ms;
        return time_ms_;
    }

private:
    const QVector<tessary::LineStart> &starts_;
    int next_ = 0;
    qint64 time_ms_;
};

// The line ends of a piece in order, each LF or CR found once: a piece of 64 KiB holds
// thousands of lines.
class LineEnds {
public:
    explicit LineEnds(const QByteArray &bytes) : bytes_(bytes) { }
    // The first line end at or after from (the index of its CR or LF), or -1.
    int next(int from)
    {
        if (lf_ == -2 || (lf_ >= 0 && lf_ < from))
            lf_ = bytes_.indexOf('\n', from);
        if (cr_ == -2 || (cr_ >= 0 && cr_ < from))
            cr_ = bytes_.indexOf('\r', from);
        if (lf_ < 0)
            return cr_;
        return cr_ < 0 ? lf_ : std::min(lf_, cr_);
    }

private:
    const QByteArray &bytes_;
    int lf_ = -2; // -2: not looked for yet; -1: none left
    int cr_ = -2;
};

// Past the line end at `at`: CR LF counts as one.
int after_line_end(const QByteArray &bytes, int at)
{
    return bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n' ? at + 2 : at + 1;
}

bool blank(const QByteArray &line)
{
    for (const char c : line) {
        if (!is_blank(c))
            return false;
    }
    return true;
}

} // namespace

ValueExtractor::ValueExtractor(qint64 join_ms) : join_ms_(join_ms) { }

bool ValueExtractor::set_pattern(const QString &pattern, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (pattern.isEmpty()) {
        pattern_.reset();
        pattern_text_.clear();
        group_names_.clear();
        return true;
    }
    if (pattern.size() > MAX_PATTERN_LENGTH)
        return refuse(messages::text(messages::VALUES_PATTERN_TOO_LONG).arg(MAX_PATTERN_LENGTH));
    QRegularExpression compiled(MATCH_LIMIT + pattern);
    if (!compiled.isValid())
        return refuse(
            messages::text(messages::VALUES_PATTERN_INVALID)
                .arg(std::max(0, compiled.patternErrorOffset() - int(MATCH_LIMIT.size())) + 1)
                .arg(compiled.errorString()));
    if (compiled.captureCount() == 0)
        return refuse(messages::text(messages::VALUES_PATTERN_NO_GROUP));
    compiled.optimize();
    group_names_ = compiled.namedCaptureGroups();
    pattern_ = std::move(compiled);
    pattern_text_ = pattern;
    return true;
}

ValueLines ValueExtractor::take(const TranscriptEntries &entries, qint64 now_ms)
{
    ValueLines out;
    for (const TranscriptEntry &entry : entries) {
        if (entry.direction == Direction::Received)
            take_entry(entry, now_ms, out);
    }
    return out;
}

ValueLines ValueExtractor::take_paused(qint64 now_ms, qint64 wait_ms)
{
    ValueLines out;
    if (holding_ && now_ms - held_at_ms_ >= std::max(wait_ms, join_ms_))
        release_held(out);
    return out;
}

ValueLines ValueExtractor::finish()
{
    ValueLines out;
    release_held(out);
    return out;
}

void ValueExtractor::take_entry(const TranscriptEntry &entry, qint64 now_ms, ValueLines &out)
{
    const QByteArray &bytes = entry.bytes;
    const bool datagram = entry.peer.has_value();
    // The line under way before this entry, and when it began.
    QByteArray before;
    qint64 before_time = 0;
    if (holding_) {
        if (!datagram && (entry.continues || entry.time_ms - held_at_ms_ < join_ms_)) {
            before = std::move(held_);
            before_time = held_time_ms_;
            held_.clear();
            holding_ = false;
        } else {
            release_held(out);
        }
    }
    // The line of bytes from..to, with the line under way before it where there is one.
    LineTimes times(entry);
    const auto line = [&](int from, int to, qint64 &time_ms) {
        time_ms = times.at(from);
        const QByteArray own = QByteArray::fromRawData(bytes.constData() + from, to - from);
        if (before.isEmpty())
            return own;
        time_ms = before_time;
        QByteArray whole = std::move(before);
        before.clear();
        return whole + own;
    };
    int from = 0;
    LineEnds ends(bytes);
    for (int end = ends.next(0); end >= 0; end = ends.next(from)) {
        qint64 time_ms = 0;
        const QByteArray text = line(from, end, time_ms);
        add_line(text, time_ms, out);
        from = after_line_end(bytes, end);
    }
    qint64 time_ms = 0;
    const QByteArray rest = line(from, bytes.size(), time_ms);
    if (rest.isEmpty())
        return;
    if (datagram || rest.size() >= MAX_LINE_BYTES) {
        add_line(rest, time_ms, out);
        return;
    }
    // Its own copy: the entry's bytes are gone once this returns.
    held_ = QByteArray(rest.constData(), rest.size());
    held_time_ms_ = time_ms;
    held_at_ms_ = now_ms;
    holding_ = true;
}

void ValueExtractor::release_held(ValueLines &out)
{
    if (!holding_)
        return;
    holding_ = false;
    add_line(held_, held_time_ms_, out);
    held_.clear();
}

void ValueExtractor::add_line(const QByteArray &line, qint64 time_ms, ValueLines &out)
{
    QVector<LineValue> values = values_of(line);
    if (!values.isEmpty())
        out.append({time_ms, std::move(values)});
    else if (!blank(line))
        ++lines_without_values_;
}

QVector<LineValue> ValueExtractor::values_of(const QByteArray &line) const
{
    return pattern_ ? groups_of(line) : numbers_of(line);
}

QVector<LineValue> ValueExtractor::numbers_of(const QByteArray &line) const
{
    QVector<LineValue> values;
    const char *d = line.constData();
    scan_numbers(line, [&](int at, int length) {
        QString name = name_before(d, at);
        const bool taken = !name.isEmpty()
            && std::any_of(values.cbegin(), values.cend(),
                           [&](const LineValue &value) { return value.series == name; });
        if (name.isEmpty() || taken)
            name = QString::number(values.size() + 1);
        values.append({name, QString::fromLatin1(d + at, length), value_of(d + at, length)});
    });
    return values;
}

QVector<LineValue> ValueExtractor::groups_of(const QByteArray &line) const
{
    const QRegularExpressionMatch match = pattern_->match(QString::fromUtf8(line));
    if (!match.hasMatch())
        return {};
    QVector<LineValue> values;
    for (int group = 1; group <= pattern_->captureCount(); ++group) {
        const QString name = group_names_.value(group);
        LineValue value{name.isEmpty() ? QString::number(group) : name, QString(), NOT_A_NUMBER};
        if (match.capturedStart(group) >= 0) {
            value.text = match.captured(group);
            value.value = first_number_in(value.text);
        }
        values.append(std::move(value));
    }
    return values;
}

QByteArray csv_row(const QStringList &fields)
{
    QByteArray row;
    for (int k = 0; k < fields.size(); ++k) {
        if (k > 0)
            row += ',';
        QByteArray field = fields[k].toUtf8();
        if (field.contains(',') || field.contains('"') || field.contains('\n')
            || field.contains('\r'))
            field = '"' + field.replace("\"", "\"\"") + '"';
        row += field;
    }
    return row + '\n';
}

} // namespace tandrel
