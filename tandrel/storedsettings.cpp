/*
 * Keeps the window's lists and choices between runs as typed values over a QSettings store. Lists
 * pass through read_array and write_array, serial settings through read_serial and write_serial,
 * and the rest are single keys. Each setter writes the keys its getter reads, so the two must
 * change together. The getters are const yet move the current group or array of settings_ while
 * they read, so what they begin they must end before returning.
 */
#include "tandrel/storedsettings.h"

#include "tessary/linestates.h"

namespace tandrel {

namespace {

// These names are the stored format: a changed one leaves what was saved under the old name
// unread.
constexpr const char *COMMANDS = "commands";
constexpr const char *RULES = "answers";
constexpr const char *RECENT = "recent_connections";
constexpr const char *WINDOW_STATE = "window/state";
// The dock's name takes the place of %1: "log" gives "window/log_shown".
constexpr const char *DOCK_SHOWN = "window/%1_shown";
constexpr const char *SERIAL = "serial_port";
constexpr const char *PULSE_LENGTH = "serial_lines/pulse_ms";
constexpr const char *BREAK_LENGTH = "serial_lines/break_ms";

// Reads an array of the settings with read, one element each, and at most most of them: the
// size the file gives is only a claim.
template <typename Element, typename Read>
QVector<Element> read_array(QSettings &settings, const char *name, int most, Read read)
{
    QVector<Element> elements;
    // Bounded before anything is reserved: with most at 50, a claimed size of -3 gives 0 and one
    // of 1000000 gives 50.
    const int size = qBound(0, settings.beginReadArray(QString::fromLatin1(name)), most);
    elements.reserve(size);
    for (int i = 0; i < size; ++i) {
        // Puts the plain keys used by read under this element. QSettings counts from 1 in the
        // file, so "name" at index 0 of "commands" is "commands/1/name".
        settings.setArrayIndex(i);
        elements << read(settings);
    }
    settings.endArray();
    return elements;
}

template <typename Container, typename Write>
void write_array(QSettings &settings, const char *name, const Container &elements, Write write)
{
    // Without this, writing two elements over five would leave the last three in the file, past
    // the new size. It also clears keys that an element no longer writes.
    settings.remove(QString::fromLatin1(name));
    settings.beginWriteArray(QString::fromLatin1(name), int(elements.size()));
    for (int i = 0; i < int(elements.size()); ++i) {
        settings.setArrayIndex(i);
        write(settings, elements[i]);
    }
    settings.endArray();
}

// Needs an enum that runs from 0 to last without gaps. A missing or unreadable value becomes 0
// through toInt, and one out of range falls back to 0 as well: with last at 2, both 3 and -1 give
// 0. An enumerator added after last is read as 0 until the caller passes the new last.
template <typename Enum>
Enum enum_of(const QVariant &value, Enum last)
{
    const int number = value.toInt();
    return number >= 0 && number <= int(last) ? Enum(number) : Enum(0);
}

// A serial port's settings in the current group: the port, "baud", "framing" ("8N1"),
// "flow" ("rtscts"), "dtr" and "rts" ("on", "off", "driver"); nothing without a port. A value
// that names nothing is read as the default.
std::optional<tessary::SerialSettings> read_serial(QSettings &s, const QString &port_key)
{
    const QString port = s.value(port_key).toString();
    if (port.isEmpty())
        return std::nullopt;
    // Starts from the defaults, which the value_or calls below fall back on one field at a time,
    // so one bad value does not cost the others.
    tessary::SerialSettings serial;
    serial.port = port;
    serial.baud = tessary::read_baud(s.value("baud").toString()).value_or(serial.baud);
    tessary::read_framing(s.value("framing").toString(), serial);
    serial.flow = tessary::read_flow(s.value("flow").toString()).value_or(serial.flow);
    serial.dtr = tessary::read_line_at_open(s.value("dtr").toString()).value_or(serial.dtr);
    serial.rts = tessary::read_line_at_open(s.value("rts").toString()).value_or(serial.rts);
    return serial;
}

// Writes into whatever group or array element is current. The key of the port is the caller's, as
// it is "serial_port" inside a recent connection but "port" inside the group of that name.
void write_serial(QSettings &s, const QString &port_key, const tessary::SerialSettings &serial)
{
    s.setValue(port_key, serial.port);
    s.setValue("baud", serial.baud);
    s.setValue("framing", tessary::framing_text(serial));
    s.setValue("flow", tessary::flow_word(serial.flow));
    s.setValue("dtr", tessary::line_at_open_word(serial.dtr));
    s.setValue("rts", tessary::line_at_open_word(serial.rts));
}

} // namespace

StoredSettings::StoredSettings() = default;

QVector<CommandEntry> StoredSettings::commands() const
{
    return read_array<CommandEntry>(settings_, COMMANDS, MAX_SAVED_COMMANDS, [](QSettings &s) {
        // The braces fill the fields by position, so the order here must follow the declaration of
        // CommandEntry.
        return CommandEntry{s.value("name").toString(), s.value("text").toString(),
                            enum_of(s.value("form"), SendForm::Escapes),
                            enum_of(s.value("eol"), CommandEol::CrLf)};
    });
}

void StoredSettings::set_commands(const QVector<CommandEntry> &commands)
{
    write_array(settings_, COMMANDS, commands, [](QSettings &s, const CommandEntry &command) {
        s.setValue("name", command.name);
        s.setValue("text", command.text);
        // Enums are saved as their numbers, so reordering the enumerators would change the meaning
        // of commands already saved.
        s.setValue("form", int(command.form));
        s.setValue("eol", int(command.eol));
    });
}

QVector<AnswerRule> StoredSettings::rules() const
{
    return read_array<AnswerRule>(settings_, RULES, MAX_ANSWER_RULES, [](QSettings &s) {
        // A delay out of range is moved to the nearer bound, so -5 becomes 0, and a rule saved
        // without "enabled" counts as switched on.
        return AnswerRule{s.value("pattern").toString(), s.value("reply").toString(),
                          qBound(0, s.value("delay_ms").toInt(), MAX_ANSWER_DELAY_MS),
                          s.value("enabled", true).toBool()};
    });
}

void StoredSettings::set_rules(const QVector<AnswerRule> &rules)
{
    write_array(settings_, RULES, rules, [](QSettings &s, const AnswerRule &rule) {
        s.setValue("pattern", rule.pattern);
        s.setValue("reply", rule.reply);
        s.setValue("delay_ms", rule.delay_ms);
        s.setValue("enabled", rule.enabled);
    });
}

QList<RecentConnection> StoredSettings::recent() const
{
    return read_array<RecentConnection>(settings_, RECENT, MAX_RECENT_CONNECTIONS,
                                        [](QSettings &s) {
                                            // Ports are kept as text, just as they are written. A
                                            // connection without a "serial_port" key gets no
                                            // serial settings, which is how a network connection
                                            // is told from a serial one.
                                            return RecentConnection{
                                                s.value("mode").toInt(),
                                                s.value("local_host").toString(),
                                                s.value("local_port").toString(),
                                                s.value("remote_host").toString(),
                                                s.value("remote_port").toString(),
                                                s.value("eol").toInt(),
                                                read_serial(s, QStringLiteral("serial_port"))};
                                        })
        .toList();
}

void StoredSettings::set_recent(const QList<RecentConnection> &recent)
{
    write_array(settings_, RECENT, recent, [](QSettings &s, const RecentConnection &c) {
        s.setValue("mode", c.mode);
        s.setValue("local_host", c.local_host);
        s.setValue("local_port", c.local_port);
        s.setValue("remote_host", c.remote_host);
        s.setValue("remote_port", c.remote_port);
        s.setValue("eol", c.eol);
        // Left out for a network connection; write_array has already removed the old array, so no
        // serial key of an earlier connection at this index remains.
        if (c.serial)
            write_serial(s, QStringLiteral("serial_port"), *c.serial);
    });
}

std::optional<tessary::SerialSettings> StoredSettings::serial() const
{
    // Inside the group the keys become "serial_port/port", "serial_port/baud" and so on. The group
    // must be ended before returning, or later keys would land under it.
    settings_.beginGroup(QString::fromLatin1(SERIAL));
    std::optional<tessary::SerialSettings> serial = read_serial(settings_, QStringLiteral("port"));
    settings_.endGroup();
    return serial;
}

// Settings with an empty port are written too, but serial then returns nothing, as read_serial
// goes by the port.
void StoredSettings::set_serial(const tessary::SerialSettings &serial)
{
    settings_.beginGroup(QString::fromLatin1(SERIAL));
    write_serial(settings_, QStringLiteral("port"), serial);
    settings_.endGroup();
}

std::chrono::milliseconds StoredSettings::line_length(LineLength which) const
{
    const bool pulse = which == LineLength::Pulse;
    const qint64 stored =
        settings_.value(QString::fromLatin1(pulse ? PULSE_LENGTH : BREAK_LENGTH)).toLongLong();
    const std::chrono::milliseconds given(stored);
    // A missing or unreadable value arrives as 0 and so gets the default. One above the maximum
    // gets the default too, rather than being cut to the maximum as an answer's delay is.
    if (given.count() < 1 || given > tessary::MAX_LINE_ACTION_LENGTH)
        return pulse ? DEFAULT_PULSE : DEFAULT_BREAK;
    return given;
}

void StoredSettings::set_line_length(LineLength which, std::chrono::milliseconds length)
{
    // Stored as a plain count of milliseconds; the range is applied by line_length on reading.
    settings_.setValue(
        QString::fromLatin1(which == LineLength::Pulse ? PULSE_LENGTH : BREAK_LENGTH),
        qint64(length.count()));
}

QByteArray StoredSettings::window_state() const
{
    // Empty when no state has been saved yet.
    return settings_.value(QString::fromLatin1(WINDOW_STATE)).toByteArray();
}

void StoredSettings::set_window_state(const QByteArray &state)
{
    settings_.setValue(QString::fromLatin1(WINDOW_STATE), state);
}

bool StoredSettings::dock_shown(const QString &name) const
{
    // A dock with nothing stored counts as hidden.
    return settings_.value(QString::fromLatin1(DOCK_SHOWN).arg(name), false).toBool();
}

void StoredSettings::set_dock_shown(const QString &name, bool shown)
{
    settings_.setValue(QString::fromLatin1(DOCK_SHOWN).arg(name), shown);
}

} // namespace tandrel
