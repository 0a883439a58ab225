#pragma once

#include "session/answersfile.h"
#include "session/commands.h"
#include "tandrel/recentconnection.h"
#include "tandrel/usersettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <chrono>
#include <optional>

namespace tandrel {

// What the window keeps between runs, in the user's settings (QSettings): the saved commands,
// the answer rules, where the docks are and which are shown, the last connections, the
// serial port dialog's settings and the lengths of a line's pulse and of a break. The panels
// themselves always open as they do on a first run.
//
// The settings file is the user's to edit, and may be damaged: a list is read up to what the
// window keeps of it, whatever size the file claims, and a value that names nothing is read
// as the first choice.
class StoredSettings final {
public:
    StoredSettings();

    QVector<CommandEntry> commands() const;
    void set_commands(const QVector<CommandEntry> &commands);
    QVector<AnswerRule> rules() const;
    void set_rules(const QVector<AnswerRule> &rules);
    // Newest first, at most MAX_RECENT_CONNECTIONS.
    QList<RecentConnection> recent() const;
    void set_recent(const QList<RecentConnection> &recent);
    // The serial port dialog's last settings, or nothing before the first.
    std::optional<tessary::SerialSettings> serial() const;
    void set_serial(const tessary::SerialSettings &serial);
    // How long Pulse DTR and Pulse RTS flip their line, and Send Break holds the break.
    enum class LineLength { Pulse, Break };
    static constexpr std::chrono::milliseconds DEFAULT_PULSE{100};
    static constexpr std::chrono::milliseconds DEFAULT_BREAK{250};
    std::chrono::milliseconds line_length(LineLength which) const;
    void set_line_length(LineLength which, std::chrono::milliseconds length);
    QByteArray window_state() const;
    void set_window_state(const QByteArray &state);
    // Whether the dock of this object name was shown when the window last closed.
    bool dock_shown(const QString &name) const;
    void set_dock_shown(const QString &name, bool shown);

private:
    mutable UserSettings settings_;
};

} // namespace tandrel
