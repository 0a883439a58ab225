// The numbers of received lines. The first byte chooses: bit 0 a pattern (the bytes up to the
// first NUL), bit 1 datagrams; the rest is cut at each 0xFF byte into received entries, every
// other one continuing the one before. Checked: every value's text is the line's own text,
// without a line break, and reads as its value; no more lines than the bytes allow; and a CSV
// row of the values reads back field for field.

#include "fuzz_check.h"
#include "session/valueextractor.h"

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr qint64 T0 = 1781600000000;

// The fields of one CSV row as csv_row writes it (quoted fields, doubled quotes).
QStringList read_row(const QByteArray &row)
{
    QStringList fields;
    QByteArray field;
    bool quoted = false;
    for (int k = 0; k < row.size(); ++k) {
        const char c = row[k];
        if (quoted) {
            if (c == '"' && k + 1 < row.size() && row[k + 1] == '"') {
                field += '"';
                ++k;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',' || (c == '\n' && k + 1 == row.size())) {
            fields << QString::fromUtf8(field);
            field.clear();
        } else {
            field += c;
        }
    }
    return fields;
}

void check(const tandrel::ValueLines &lines, const QByteArray &input, bool pattern)
{
    for (const tandrel::ValueLine &line : lines) {
        FUZZ_CHECK(!line.values.isEmpty());
        QStringList fields;
        for (const tandrel::LineValue &value : line.values) {
            FUZZ_CHECK(!value.series.isEmpty());
            fields << value.text;
            if (pattern)
                continue;
            // A number of the line, as it stands there.
            FUZZ_CHECK(!value.text.isEmpty());
            FUZZ_CHECK(input.contains(value.text.toLatin1()));
            FUZZ_CHECK(!value.text.contains(QLatin1Char('\n'))
                       && !value.text.contains(QLatin1Char('\r')));
            const bool special = value.text.contains(QLatin1Char('n'))
                || value.text.contains(QLatin1Char('N')) || value.text.contains(QLatin1Char('i'))
                || value.text.contains(QLatin1Char('I'));
            if (!special)
                FUZZ_CHECK(!std::isnan(value.value));
        }
        if (!fields.isEmpty() && !(fields.size() == 1 && fields[0].isEmpty()))
            FUZZ_CHECK(read_row(tandrel::csv_row(fields)) == fields);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    const bool with_pattern = data[0] & 1;
    const bool datagrams = data[0] & 2;
    tandrel::ValueExtractor extractor(data[0] & 4 ? 196 : 0);
    QByteArray rest = input;
    if (with_pattern) {
        const int end = input.indexOf('\0');
        const QByteArray pattern = end < 0 ? input : input.left(end);
        rest = end < 0 ? QByteArray() : input.mid(end + 1);
        QString why;
        const bool taken = extractor.set_pattern(QString::fromUtf8(pattern), &why);
        FUZZ_CHECK(taken == why.isEmpty());
    }
    tandrel::TranscriptEntries entries;
    const QList<QByteArray> pieces = rest.split('\xFF');
    for (int k = 0; k < pieces.size(); ++k) {
        tandrel::TranscriptEntry entry;
        entry.time_ms = T0 + k;
        entry.bytes = pieces[k];
        entry.continues = k % 2 == 1;
        if (datagrams)
            entry.peer = tessary::PeerAddress{"127.0.0.1", 5000};
        entries.append(entry);
    }
    const bool patterned = !extractor.pattern().isEmpty();
    tandrel::ValueLines lines = extractor.take(entries, T0 + 10);
    lines += extractor.take_paused(T0 + 1000, 500);
    lines += extractor.finish();
    // A line continued across entries is their bytes joined.
    QByteArray joined = rest;
    check(lines, joined.replace('\xFF', QByteArray()), patterned);
    // At most a line per line end, and one more per entry.
    const qint64 ends = rest.count('\n') + rest.count('\r');
    FUZZ_CHECK(lines.size() + extractor.lines_without_values() <= ends + pieces.size());
    return 0;
}
