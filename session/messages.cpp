/*
 * Checks at compile time that the window's mode codes and the engine's agree, and turns button
 * ids, modes and durations into what the window shows. The lookups lean on those checks: mode_at()
 * gives a button's code to the engine's own parser, and mode_label() searches by way of mode_at().
 */
#include "session/messages.h"

#include "tessary/constants.h"

#include <string_view>

namespace tandrel::messages {

namespace {

// Compares the characters; == on the two pointers would compare addresses.
constexpr bool same_text(const char *a, const char *b)
{
    return std::string_view(a) == std::string_view(b);
}

// Each of the engine's modes is selected by exactly one button.
constexpr bool buttons_cover_engine_modes()
{
    for (const char *engine_mode : tessary::MODES) {
        int buttons = 0;
        for (const char *name : MODE_NAMES)
            buttons += same_text(name, engine_mode) ? 1 : 0;
        if (buttons != 1)
            return false;
    }
    // With each engine mode matched once, equal sizes leave no button over with some other code.
    return MODE_NAMES.size() == tessary::MODES.size();
}

static_assert(same_text(TCPC, tessary::TCPC) && same_text(TCPS, tessary::TCPS)
                  && same_text(UDPC, tessary::UDPC) && same_text(UDPS, tessary::UDPS),
              "the window's mode codes must be the engine's");
static_assert(buttons_cover_engine_modes(), "the mode panel must offer every engine mode once");

} // namespace

QString window_title()
{
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(application_name),
                                         QString::fromUtf8(application_version));
}

tessary::Mode mode_at(int id)
{
    // A negative id becomes a huge index, which at() rejects like any other past the end.
    const std::optional<tessary::Mode> mode =
        tessary::parse_mode(text(MODE_NAMES.at(static_cast<size_t>(id))));
    return mode.value_or(tessary::Mode::TcpClient); // every code is the engine's (see above)
}

QString mode_label(tessary::Mode mode)
{
    for (size_t id = 0; id < MODE_NAMES.size(); ++id)
        if (mode_at(int(id)) == mode)
            return text(MODE_LABELS[id]);
    return QString();
}

QString duration_text(qint64 ms)
{
    // Rounds to the nearest second, except that 1 to 499 ms gives 1 s, not 0. Rounding comes
    // before the unit is chosen, so 59500 ms shows as "1 min 00 s", not "60 s".
    const qint64 seconds = ms <= 0 ? 0 : qMax<qint64>(1, (ms + 500) / 1000);
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
    // Left-over seconds are dropped, not rounded: 3719 s gives "1 h 01 min".
    return QStringLiteral("%1 h %2 min")
        .arg(seconds / 3600)
        .arg(seconds % 3600 / 60, 2, 10, QChar('0'));
}

} // namespace tandrel::messages
