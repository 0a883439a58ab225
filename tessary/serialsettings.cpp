/*
 * Turns serial port settings into the short texts that are shown, typed or stored, and reads such
 * texts back. Writers and readers share the tables at the top, so a word written is a word the
 * reader knows. Bad input gives an empty optional or false, not an exception, and no state is kept
 * between calls.
 */
#include "tessary/serialsettings.h"

#include <array>

namespace tessary {

namespace {

// Indexed by the value of Parity, so the order must follow that enum: None, Even, Odd, Space,
// Mark.
constexpr std::array<char, 5> PARITY_LETTERS = {'N', 'E', 'O', 'S', 'M'};

struct FlowName {
    SerialSettings::Flow flow;
    const char *word;
    const char *label;
};
constexpr std::array<FlowName, 3> FLOWS = {
    {{SerialSettings::Flow::None, "none", ""},
     {SerialSettings::Flow::RtsCts, "rtscts", "RTS/CTS"},
     {SerialSettings::Flow::XonXoff, "xonxoff", "XON/XOFF"}}};

// Indexed by the value of LineAtOpen; a new enumerator needs its word at the same place.
constexpr std::array<const char *, 3> LINE_AT_OPEN_WORDS = {"driver", "on", "off"};

const FlowName &flow_name(SerialSettings::Flow flow)
{
    for (const FlowName &name : FLOWS)
        if (name.flow == flow)
            return name;
    // A value that is not in the table counts as no flow control, so the reference returned is
    // valid for callers to use unchecked.
    return FLOWS[0];
}

} // namespace

bool operator==(const SerialSettings &a, const SerialSettings &b)
{
    return a.port == b.port && a.baud == b.baud && a.data_bits == b.data_bits
        && a.parity == b.parity && a.stop_bits == b.stop_bits && a.flow == b.flow && a.dtr == b.dtr
        && a.rts == b.rts;
}

QList<int> common_baud_rates()
{
    return {1200,   2400,   4800,   9600,   19200,   38400,   57600,  115200,
            230400, 460800, 500000, 921600, 1000000, 2000000, 3000000};
}

std::optional<int> read_baud(const QString &text)
{
    const QString digits = text.trimmed();
    // Nine digits at most keep the sum below within an int: 999999999 fits, while a longer text
    // could overflow before the range check is reached.
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        // ASCII digits only: no sign, no other script's digits.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > SerialSettings::MAX_BAUD)
        return std::nullopt;
    return value;
}

QString framing_text(const SerialSettings &settings)
{
    return QString::number(settings.data_bits)
        + QLatin1Char(PARITY_LETTERS.at(size_t(settings.parity)))
        + QString::number(settings.stop_bits);
}

bool read_framing(const QString &text, SerialSettings &settings)
{
    if (text.size() != 3)
        return false;
    const QChar data = text[0];
    const QChar stop = text[2];
    if (data < QLatin1Char('5') || data > QLatin1Char('8'))
        return false;
    if (stop != QLatin1Char('1') && stop != QLatin1Char('2'))
        return false;
    // ASCII letters only: Unicode's upper case of U+017F (long s) is S, of U+0131 I.
    const char16_t given = text[1].unicode();
    // Only a to z are raised: 'e' becomes 'E', and any other character is compared as it stands.
    const char16_t letter = given >= u'a' && given <= u'z' ? char16_t(given - u'a' + u'A') : given;
    for (size_t parity = 0; parity < PARITY_LETTERS.size(); ++parity) {
        if (letter == char16_t(PARITY_LETTERS[parity])) {
            // Settings are written only once all three characters have passed. "7e2" gives 7 data
            // bits, parity index 1 (Even) and 2 stop bits.
            settings.data_bits = data.unicode() - '0';
            settings.parity = SerialSettings::Parity(parity);
            settings.stop_bits = stop.unicode() - '0';
            return true;
        }
    }
    return false;
}

QString flow_word(SerialSettings::Flow flow) { return QLatin1String(flow_name(flow).word); }

std::optional<SerialSettings::Flow> read_flow(const QString &word)
{
    for (const FlowName &name : FLOWS)
        if (word == QLatin1String(name.word))
            return name.flow;
    return std::nullopt;
}

QString line_at_open_word(SerialSettings::LineAtOpen line)
{
    return QLatin1String(LINE_AT_OPEN_WORDS.at(size_t(line)));
}

std::optional<SerialSettings::LineAtOpen> read_line_at_open(const QString &word)
{
    for (size_t line = 0; line < LINE_AT_OPEN_WORDS.size(); ++line)
        if (word == QLatin1String(LINE_AT_OPEN_WORDS[line]))
            return SerialSettings::LineAtOpen(line);
    return std::nullopt;
}

QString settings_text(const SerialSettings &settings)
{
    QString text = QString::number(settings.baud) + QLatin1Char(' ') + framing_text(settings);
    if (settings.flow != SerialSettings::Flow::None)
        text += QStringLiteral(", ") + QLatin1String(flow_name(settings.flow).label);
    return text;
}

QString system_location(const QString &port)
{
    // "ttyUSB0" becomes "/dev/ttyUSB0" and "pts/3" becomes "/dev/pts/3", while "./port" stays
    // relative to the working directory.
    if (port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./"))
        || port.startsWith(QLatin1String("../")))
        return port;
    return QStringLiteral("/dev/") + port;
}

} // namespace tessary
