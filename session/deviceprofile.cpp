#include "session/deviceprofile.h"

#include "session/answersfile.h"
#include "session/messages.h"

#include <algorithm>

namespace tandrel {

namespace {

// The keys, as written.
const QString MODE = QStringLiteral("mode");
const QString LOCAL = QStringLiteral("local");
const QString REMOTE = QStringLiteral("remote");
const QString PORT = QStringLiteral("port");
const QString BAUD = QStringLiteral("baud");
const QString FRAMING = QStringLiteral("framing");
const QString FLOW = QStringLiteral("flow");
const QString LINE_ENDING = QStringLiteral("line ending");
const QString RECONNECT = QStringLiteral("reconnect");
const QString TIMESTAMPS = QStringLiteral("timestamps");
const QString SHOW_SENT = QStringLiteral("show sent data");
const QString CONTROL_CHARACTERS = QStringLiteral("control characters");
const QString HEX = QStringLiteral("hex");
const QString SCROLLBACK = QStringLiteral("scrollback");

struct Ending {
    const char *word;
    const char *characters;
};
constexpr std::array<Ending, 4> ENDINGS = {
    {{"cr", "\r"}, {"lf", "\n"}, {"crlf", "\r\n"}, {"none", ""}}};

QString quoted(const QString &text) { return QLatin1Char('"') + text.left(40) + QLatin1Char('"'); }

std::optional<bool> on_off(const QString &word)
{
    if (word == QLatin1String(RULE_ON))
        return true;
    if (word == QLatin1String(RULE_OFF))
        return false;
    return std::nullopt;
}

QString on_off_word(bool on) { return QLatin1String(on ? RULE_ON : RULE_OFF); }

std::optional<int> whole_number(const QString &text, int low, int high)
{
    if (text.isEmpty() || text.size() > 9
        || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    const int value = text.toInt();
    return value >= low && value <= high ? std::optional<int>(value) : std::nullopt;
}

// HOST:PORT with a port of digits (or none yet, as a panel may hold it).
bool is_endpoint(const QString &text)
{
    const auto parts = split_endpoint(text);
    return parts && parts->second.size() <= 5
        && std::all_of(parts->second.begin(), parts->second.end(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

QString key_and_value_wanted(const QString &section, const QStringList &fields)
{
    return QStringLiteral("a line of %1 is a key and its value separated by one TAB, not %2 "
                          "fields")
        .arg(section)
        .arg(fields.size());
}

} // namespace

bool DeviceProfile::empty() const { return *this == DeviceProfile(); }

std::optional<tessary::SerialSettings> DeviceProfile::serial() const
{
    if (mode != ProfileMode::Serial)
        return std::nullopt;
    tessary::SerialSettings settings;
    settings.port = port.value_or(QString());
    settings.baud = baud.value_or(settings.baud);
    if (framing)
        tessary::read_framing(*framing, settings);
    settings.flow = flow.value_or(settings.flow);
    return settings;
}

bool operator==(const DeviceProfile &a, const DeviceProfile &b)
{
    return a.mode == b.mode && a.local == b.local && a.remote == b.remote && a.port == b.port
        && a.baud == b.baud && a.framing == b.framing && a.flow == b.flow
        && a.line_ending == b.line_ending && a.reconnect == b.reconnect
        && a.timestamps == b.timestamps && a.show_sent == b.show_sent
        && a.control_characters == b.control_characters && a.hex == b.hex
        && a.scrollback == b.scrollback;
}

std::optional<std::pair<QString, QString>> split_endpoint(const QString &text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    return std::make_pair(text.left(colon), text.mid(colon + 1));
}

bool ProfileReader::first_time(const QString &key, int line)
{
    return lines_.emplace(key, line).second;
}

QString ProfileReader::read_connection(const QStringList &fields, int line)
{
    if (fields.size() != 2)
        return key_and_value_wanted(CONNECTION_SECTION, fields);
    // Blanks around a key or a word are a hand's slip; an endpoint or a path is as typed.
    const QString key = fields[0].trimmed();
    const bool as_typed = key == LOCAL || key == REMOTE || key == PORT;
    const QString value = as_typed ? fields[1] : fields[1].trimmed();
    if (!first_time(key, line))
        return QStringLiteral("%1 is given twice").arg(quoted(key));
    DeviceProfile &p = profile_;
    if (key == MODE) {
        const auto known = std::find_if(PROFILE_MODES.begin(), PROFILE_MODES.end(),
                                        [&value](const char *word) { return value == word; });
        if (known == PROFILE_MODES.end())
            return QStringLiteral("%1 is not a mode: %2")
                .arg(quoted(value), messages::to_list(PROFILE_MODES).join(QStringLiteral(", ")));
        p.mode = ProfileMode(known - PROFILE_MODES.begin());
    } else if (key == LOCAL || key == REMOTE) {
        if (!is_endpoint(value))
            return QStringLiteral("%1 is not HOST:PORT").arg(quoted(value));
        (key == LOCAL ? p.local : p.remote) = value;
    } else if (key == PORT) {
        if (value.trimmed().isEmpty())
            return QStringLiteral("a serial port needs its path");
        p.port = value;
    } else if (key == BAUD) {
        p.baud = tessary::read_baud(value);
        if (!p.baud)
            return QStringLiteral("%1 is not a baud rate: 1 to %2")
                .arg(quoted(value))
                .arg(tessary::SerialSettings::MAX_BAUD);
    } else if (key == FRAMING) {
        tessary::SerialSettings settings;
        if (!tessary::read_framing(value, settings))
            return QStringLiteral("%1 is not a framing: 5-8 data bits, parity N, E, O, S or M, 1 "
                                  "or 2 stop bits, as in 8N1")
                .arg(quoted(value));
        p.framing = tessary::framing_text(settings);
    } else if (key == FLOW) {
        p.flow = tessary::read_flow(value);
        if (!p.flow)
            return QStringLiteral("%1 is not a flow control: none, rtscts, xonxoff")
                .arg(quoted(value));
    } else if (key == LINE_ENDING) {
        const auto known = std::find_if(ENDINGS.begin(), ENDINGS.end(),
                                        [&value](const Ending &e) { return value == e.word; });
        if (known == ENDINGS.end())
            return QStringLiteral("%1 is not a line ending: cr, lf, crlf, none").arg(quoted(value));
        p.line_ending = QLatin1String(known->characters);
    } else if (key == RECONNECT) {
        p.reconnect = on_off(value);
        if (!p.reconnect)
            return QStringLiteral("%1 is neither on nor off").arg(quoted(value));
    } else {
        return QStringLiteral("%1 is not a key of %2: mode, local, remote, port, baud, framing, "
                              "flow, line ending, reconnect")
            .arg(quoted(key), CONNECTION_SECTION);
    }
    return {};
}

QString ProfileReader::read_view(const QStringList &fields, int line)
{
    if (fields.size() != 2)
        return key_and_value_wanted(VIEW_SECTION, fields);
    const QString key = fields[0].trimmed();
    const QString value = fields[1].trimmed();
    if (!first_time(key, line))
        return QStringLiteral("%1 is given twice").arg(quoted(key));
    DeviceProfile &p = profile_;
    if (key == SCROLLBACK) {
        p.scrollback = whole_number(value, 1, MAX_PROFILE_SCROLLBACK);
        if (!p.scrollback)
            return QStringLiteral("%1 is not a number of lines: 1 to %2")
                .arg(quoted(value))
                .arg(MAX_PROFILE_SCROLLBACK);
        return {};
    }
    std::optional<bool> *switched = key == TIMESTAMPS ? &p.timestamps
        : key == SHOW_SENT                            ? &p.show_sent
        : key == CONTROL_CHARACTERS                   ? &p.control_characters
        : key == HEX                                  ? &p.hex
                                                      : nullptr;
    if (!switched)
        return QStringLiteral("%1 is not a key of %2: timestamps, show sent data, control "
                              "characters, hex, scrollback")
            .arg(quoted(key), VIEW_SECTION);
    *switched = on_off(value);
    if (!*switched)
        return QStringLiteral("%1 is neither on nor off").arg(quoted(value));
    return {};
}

std::optional<std::pair<int, QString>> ProfileReader::problem() const
{
    const auto line_of = [this](const QString &key) {
        const auto found = lines_.find(key);
        return found == lines_.end() ? 0 : found->second;
    };
    const std::optional<ProfileMode> &mode = profile_.mode;
    if (mode == ProfileMode::Serial && !profile_.port)
        return std::make_pair(line_of(MODE), QStringLiteral("mode serial needs the port's path"));
    const QStringList serial_keys{PORT, BAUD, FRAMING, FLOW};
    const QStringList network_keys{LOCAL, REMOTE};
    const bool serial = mode == ProfileMode::Serial;
    for (const QString &key : serial ? network_keys : serial_keys) {
        const int line = line_of(key);
        if (line == 0)
            continue;
        if (!mode)
            return std::make_pair(line, QStringLiteral("%1 needs a mode").arg(quoted(key)));
        return std::make_pair(line,
                              QStringLiteral("%1 is not for mode %2")
                                  .arg(quoted(key), QLatin1String(PROFILE_MODES[size_t(*mode)])));
    }
    return std::nullopt;
}

QString format_profile(const DeviceProfile &p)
{
    QStringList connection;
    const auto add = [](QStringList &lines, const QString &key, const QString &value) {
        lines << key + QLatin1Char('\t') + value;
    };
    if (p.mode)
        add(connection, MODE, QLatin1String(PROFILE_MODES[size_t(*p.mode)]));
    if (p.local)
        add(connection, LOCAL, *p.local);
    if (p.remote)
        add(connection, REMOTE, *p.remote);
    if (p.port)
        add(connection, PORT, *p.port);
    if (p.baud)
        add(connection, BAUD, QString::number(*p.baud));
    if (p.framing)
        add(connection, FRAMING, *p.framing);
    if (p.flow)
        add(connection, FLOW, tessary::flow_word(*p.flow));
    if (p.line_ending) {
        for (const Ending &ending : ENDINGS)
            if (*p.line_ending == QLatin1String(ending.characters))
                add(connection, LINE_ENDING, QLatin1String(ending.word));
    }
    if (p.reconnect)
        add(connection, RECONNECT, on_off_word(*p.reconnect));
    QStringList view;
    const std::pair<const QString &, const std::optional<bool> &> switches[] = {
        {TIMESTAMPS, p.timestamps},
        {SHOW_SENT, p.show_sent},
        {CONTROL_CHARACTERS, p.control_characters},
        {HEX, p.hex}};
    for (const auto &[key, on] : switches)
        if (on)
            add(view, key, on_off_word(*on));
    if (p.scrollback)
        add(view, SCROLLBACK, QString::number(*p.scrollback));
    QString text;
    if (!connection.isEmpty())
        text += ProfileReader::CONNECTION_SECTION + QLatin1Char('\n') + connection.join('\n')
            + QLatin1Char('\n');
    if (!view.isEmpty())
        text +=
            ProfileReader::VIEW_SECTION + QLatin1Char('\n') + view.join('\n') + QLatin1Char('\n');
    return text;
}

} // namespace tandrel
