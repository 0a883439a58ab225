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

// Where the line that holds byte `at` of entry began: its own time where the device's bytes
// give one, else the entry's.
qint64 time_at(const TranscriptEntry &entry, int at)
{
    qint64 time_ms = entry.time_ms;
    for (const tessary::LineStart &start : entry.line_starts) {
        if (start.offset > at)
            break;
        time_ms = start.time_ms;
    }
    return time_ms;
}

// The end of the line that starts at `from` (the index of its CR or LF), or -1.
int line_end_from(const QByteArray &bytes, int from)
{
    const int lf = bytes.indexOf('\n', from);
    const int cr = bytes.indexOf('\r', from);
    if (lf < 0)
        return cr;
    return cr < 0 ? lf : std::min(lf, cr);
}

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
    QRegularExpression compiled(pattern);
    if (!compiled.isValid())
        return refuse(messages::text(messages::VALUES_PATTERN_INVALID)
                          .arg(compiled.patternErrorOffset() + 1)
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

ValueLines ValueExtractor::take_paused(qint64 now_ms)
{
    ValueLines out;
    if (holding_ && now_ms - held_at_ms_ >= join_ms_)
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
    // Bytes of the line under way before this entry, and when that line began.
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
    int from = 0;
    for (int end = line_end_from(bytes, 0); end >= 0; end = line_end_from(bytes, from)) {
        const qint64 time_ms = from == 0 && !before.isEmpty() ? before_time : time_at(entry, from);
        add_line(before + bytes.mid(from, end - from), time_ms, out);
        before.clear();
        from = after_line_end(bytes, end);
    }
    const qint64 time_ms = from == 0 && !before.isEmpty() ? before_time : time_at(entry, from);
    QByteArray rest = before + bytes.mid(from);
    if (rest.isEmpty())
        return;
    if (datagram || rest.size() >= MAX_LINE_BYTES) {
        add_line(rest, time_ms, out);
        return;
    }
    held_ = std::move(rest);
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
