/*
 * Reads and writes the window's lasting data through one QSettings object. Commands, rules and
 * recent connections are each stored as a settings array, and read_array and write_array do the
 * walking while a small function per type maps one element to its keys. The keys in a reader and
 * its writer must stay the same, or stored values come back as defaults. Nothing is cached here:
 * each getter reads the settings again.
 */
#include "tandrel/remembered.h"

#include "session/messages.h"

namespace tandrel {

namespace {

constexpr const char *COMMANDS = "commands";
constexpr const char *RULES = "answers";
constexpr const char *RECENT = "recent_connections";
constexpr const char *WINDOW_STATE = "window/state";

// Reads an array of the settings with read, one element each.
template <typename Element, typename Read>
QVector<Element> read_array(QSettings &settings, const char *name, Read read)
{
    // An array that was never stored has size 0 and gives an empty vector.
    QVector<Element> elements;
    const int size = settings.beginReadArray(QString::fromLatin1(name));
    for (int i = 0; i < size; ++i) {
        // read and write use bare keys such as "name"; the index set here places them under the
        // right element.
        settings.setArrayIndex(i);
        elements << read(settings);
    }
    // Closes the group opened by beginReadArray; left open, later keys would be looked up inside
    // this array.
    settings.endArray();
    return elements;
}

template <typename Container, typename Write>
void write_array(QSettings &settings, const char *name, const Container &elements, Write write)
{
    // The old array goes first: writing two elements over five would otherwise leave the keys of
    // the last three behind.
    settings.remove(QString::fromLatin1(name));
    settings.beginWriteArray(QString::fromLatin1(name), int(elements.size()));
    for (int i = 0; i < int(elements.size()); ++i) {
        settings.setArrayIndex(i);
        write(settings, elements[i]);
    }
    settings.endArray();
}

template <typename Enum>
Enum enum_of(const QVariant &value, Enum last)
{
    // A missing or non-numeric value reads as 0, and a number outside 0 to last falls back to 0
    // too, so no value beyond the enum's last one gets in. This relies on last being the highest
    // enumerator.
    const int number = value.toInt();
    return number >= 0 && number <= int(last) ? Enum(number) : Enum(0);
}

} // namespace

bool operator==(const RecentConnection &a, const RecentConnection &b)
{
    // The line ending counts here, so the same endpoints used with CR and with LF are two entries
    // for add_recent.
    return a.mode == b.mode && a.local_host == b.local_host && a.local_port == b.local_port
        && a.remote_host == b.remote_host && a.remote_port == b.remote_port && a.eol == b.eol;
}

Remembered::Remembered()
    : settings_(QSettings::IniFormat, QSettings::UserScope,
                QString::fromUtf8(messages::organisation_name),
                QString::fromUtf8(messages::application_name))
{
}

QVector<CommandEntry> Remembered::commands() const
{
    // Reading an array moves the settings object's current group, which is why settings_ is
    // mutable behind this const method.
    return read_array<CommandEntry>(settings_, COMMANDS, [](QSettings &s) {
        // The second argument of enum_of is the highest value accepted; an enumerator added after
        // it needs a change here, or it reads back as 0.
        return CommandEntry{s.value("name").toString(), s.value("text").toString(),
                            enum_of(s.value("form"), SendForm::Escapes),
                            enum_of(s.value("eol"), CommandEol::CrLf)};
    });
}

void Remembered::set_commands(const QVector<CommandEntry> &commands)
{
    write_array(settings_, COMMANDS, commands, [](QSettings &s, const CommandEntry &command) {
        s.setValue("name", command.name);
        s.setValue("text", command.text);
        s.setValue("form", int(command.form));
        s.setValue("eol", int(command.eol));
    });
}

QVector<AnswerRule> Remembered::rules() const
{
    return read_array<AnswerRule>(settings_, RULES, [](QSettings &s) {
        // A rule stored without "enabled" counts as enabled; one without "delay_ms" gets 0.
        return AnswerRule{s.value("pattern").toString(), s.value("reply").toString(),
                          s.value("delay_ms").toInt(), s.value("enabled", true).toBool()};
    });
}

void Remembered::set_rules(const QVector<AnswerRule> &rules)
{
    write_array(settings_, RULES, rules, [](QSettings &s, const AnswerRule &rule) {
        s.setValue("pattern", rule.pattern);
        s.setValue("reply", rule.reply);
        s.setValue("delay_ms", rule.delay_ms);
        s.setValue("enabled", rule.enabled);
    });
}

QList<RecentConnection> Remembered::recent() const
{
    return read_array<RecentConnection>(
               settings_, RECENT,
               [](QSettings &s) {
                   // The values fill the struct by position, so their order must follow the order
                   // of its fields.
                   return RecentConnection{
                       s.value("mode").toInt(),           s.value("local_host").toString(),
                       s.value("local_port").toString(),  s.value("remote_host").toString(),
                       s.value("remote_port").toString(), s.value("eol").toInt()};
               })
        .toList();
}

void Remembered::add_recent(const RecentConnection &connection)
{
    QList<RecentConnection> list = recent();
    // Uses operator== above, so only an entry equal in all six fields makes way for the new one.
    list.removeAll(connection);
    list.prepend(connection);
    // With ten entries stored and a new one in front, the eleventh, the oldest, is dropped.
    while (list.size() > MAX_RECENT)
        list.removeLast();
    write_array(settings_, RECENT, list, [](QSettings &s, const RecentConnection &c) {
        s.setValue("mode", c.mode);
        s.setValue("local_host", c.local_host);
        s.setValue("local_port", c.local_port);
        s.setValue("remote_host", c.remote_host);
        s.setValue("remote_port", c.remote_port);
        s.setValue("eol", c.eol);
    });
}

QByteArray Remembered::window_state() const
{
    // Empty when no state has been stored yet.
    return settings_.value(QString::fromLatin1(WINDOW_STATE)).toByteArray();
}

void Remembered::set_window_state(const QByteArray &state)
{
    settings_.setValue(QString::fromLatin1(WINDOW_STATE), state);
}

} // namespace tandrel
