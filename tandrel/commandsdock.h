#pragma once

#include "session/commands.h"
#include "session/session.h"

#include <QAction>
#include <QDockWidget>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVector>

#include <deque>
#include <optional>
#include <vector>

namespace tandrel {

// The "Commands" dock: named sends kept for sending again with a click, a double click or
// Ctrl+1 to Ctrl+9 and Ctrl+0 (the first ten, keys that no other entry of the window takes),
// edited, removed and put in order here; several selected ones run as a sequence with a delay
// between them. In the list, Delete removes the selected commands and Ctrl+Z brings back what
// the last removal took.
class CommandsDock final : public QDockWidget {
    Q_OBJECT

public:
    static constexpr int KEYED_COMMANDS = 10;
    static constexpr const char *OBJECT_NAME = "commands_dock";

    CommandsDock(Session &session, const QVector<CommandEntry> &commands,
                 QWidget *parent = nullptr);

    // The key that sends command number index (one of the first KEYED_COMMANDS).
    static QKeySequence key_of(int index);

    const QVector<CommandEntry> &commands() const { return commands_; }
    // Shows commands, their texts in the form the answers file holds them.
    void set_commands(const QVector<CommandEntry> &commands);
    // Sends command number index; false (with a word in the status bar) when it cannot.
    bool send(int index);
    // Sends the commands with these numbers one after the other, delay_ms apart; a send that
    // does not go out ends the sequence.
    void run_sequence(const QVector<int> &indexes, int delay_ms);
    void stop_sequence();
    bool sequence_running() const { return !sequence_.empty() || sequence_timer_.isActive(); }

    // Asks for a command to add (with the send line's text proposed), or changes one.
    void add_command(const QString &proposed_text = QString());
    void edit_command(int index);

    QListWidget *list = nullptr;
    QSpinBox *sequence_delay = nullptr;
    QPushButton *load_button = nullptr;
    QPushButton *save_button = nullptr;

    // Removes the selected commands (or the current one); undo_remove() brings them back.
    void remove();
    void undo_remove();

signals:
    void commands_changed(const QVector<tandrel::CommandEntry> &commands);
    // A passing word for the status bar.
    void status(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Removed {
        int row;
        CommandEntry command;
    };

    // After an edit of commands_: shown, kept, and a sequence under way stopped.
    void list_changed();
    void show_commands();
    void move(int by);
    void say_keys(int first, int second);
    void run_selected();
    void next_in_sequence();
    void sequence_send_finished(const SendReport &report);
    std::optional<CommandEntry> ask(const CommandEntry &start, const QString &title);
    QVector<int> selected() const;

    Session &session_;
    QVector<CommandEntry> commands_;
    std::deque<int> sequence_;
    QTimer sequence_timer_;
    // The sequence's send on its way, if one is.
    std::optional<quint64> sequence_send_;
    SendTarget sequence_target_;
    // The last removals, newest last.
    std::vector<std::vector<Removed>> removed_;
};

// How a command is listed: its key, its name and what it sends.
QString command_label(const CommandEntry &command, int index);

} // namespace tandrel
