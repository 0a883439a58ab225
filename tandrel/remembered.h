#pragma once

#include "session/answersfile.h"
#include "session/commands.h"

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QVector>

namespace tandrel {

// A connection as the panels held it at a Connect: the ids of the mode and line-ending
// buttons and the four fields as typed.
struct RecentConnection {
    int mode = 0;
    QString local_host;
    QString local_port;
    QString remote_host;
    QString remote_port;
    int eol = 0;
};

bool operator==(const RecentConnection &a, const RecentConnection &b);

// What the window keeps between runs, in the user's settings (QSettings): the saved commands,
// the answer rules, where the docks are, and the last connections. The panels themselves
// always open as they do on a first run.
class Remembered final {
public:
    static constexpr int MAX_RECENT = 10;

    Remembered();

    QVector<CommandEntry> commands() const;
    void set_commands(const QVector<CommandEntry> &commands);
    QVector<AnswerRule> rules() const;
    void set_rules(const QVector<AnswerRule> &rules);
    // Newest first.
    QList<RecentConnection> recent() const;
    // Puts connection first; the same connection further down goes, and beyond MAX_RECENT the
    // oldest.
    void add_recent(const RecentConnection &connection);
    QByteArray window_state() const;
    void set_window_state(const QByteArray &state);

private:
    mutable QSettings settings_;
};

} // namespace tandrel
