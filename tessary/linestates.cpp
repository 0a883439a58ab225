/*
 * Compares line states, control actions and port statuses, and puts lines and actions into words.
 * One table pairs each line the device drives with its LineStates member, and input_changes()
 * walks it to word the differences between two snapshots. The equality operators compare member by
 * member, so a field added to a struct must be added to its operator too, or a change in it goes
 * unseen.
 */
#include "tessary/linestates.h"

#include <array>

namespace tessary {

namespace {

struct InputLine {
    const char *name;
    bool LineStates::*state;
};

constexpr std::array<InputLine, 4> INPUT_LINES = {{{"CTS", &LineStates::cts},
                                                   {"DSR", &LineStates::dsr},
                                                   {"DCD", &LineStates::dcd},
                                                   {"RI", &LineStates::ri}}};

QString on_off(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

} // namespace

bool operator==(const LineStates &a, const LineStates &b)
{
    return a.dtr == b.dtr && a.rts == b.rts && a.cts == b.cts && a.dsr == b.dsr && a.dcd == b.dcd
        && a.ri == b.ri;
}

QString line_name(ControlLine line)
{
    return line == ControlLine::Dtr ? QStringLiteral("DTR") : QStringLiteral("RTS");
}

QStringList input_changes(const LineStates &before, const LineStates &after)
{
    QStringList changes;
    for (const InputLine &line : INPUT_LINES) {
        // The state named is the later one: CTS going from off to on gives "CTS on".
        if (before.*line.state != after.*line.state)
            changes << QLatin1String(line.name) + QLatin1Char(' ') + on_off(after.*line.state);
    }
    return changes;
}

bool operator==(const LineAction &a, const LineAction &b)
{
    // Fields the kind does not use count too: two breaks that differ only in line are unequal.
    return a.kind == b.kind && a.line == b.line && a.on == b.on && a.length == b.length;
}

QString action_text(const LineAction &action)
{
    switch (action.kind) {
    case LineAction::Kind::Set:
        return line_name(action.line) + QLatin1Char(' ') + on_off(action.on);
    case LineAction::Kind::Pulse:
        return QStringLiteral("%1 pulsed for %2 ms")
            .arg(line_name(action.line))
            .arg(action.length.count());
    // A kind added without its own case would also be worded as a break.
    case LineAction::Kind::Break:
        break;
    }
    return QStringLiteral("break for %1 ms").arg(action.length.count());
}

bool operator==(const PortStatus &a, const PortStatus &b)
{
    return a.baud_asked == b.baud_asked && a.baud_set == b.baud_set && a.has_lines == b.has_lines
        && a.lines == b.lines && a.identity == b.identity;
}

} // namespace tessary
