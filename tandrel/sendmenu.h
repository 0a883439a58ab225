#pragma once

#include "session/commands.h"
#include "session/repeater.h"

#include <QAction>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

class QMainWindow;

namespace tandrel {

// The Send menu: how the send line is read (as hex bytes, with escapes), and repeated sends.
class SendMenu final : public QObject {
    Q_OBJECT

public:
    // Repeat intervals, in milliseconds.
    static constexpr int MIN_INTERVAL_MS = 10;
    static constexpr int MAX_INTERVAL_MS = 24 * 60 * 60 * 1000;

    SendMenu(QMainWindow &window, Repeater &repeater);

    // The send line's text as the menu's choices read it.
    SendPayload read(const QString &line) const;
    // Asks for an interval and a count, then repeats the send line.
    void ask_repeat(const QString &line);

    QMenu *menu = nullptr;
    QAction *hex_send_action = nullptr;
    QAction *escapes_action = nullptr;
    QAction *repeat_action = nullptr;
    QAction *stop_repeat_action = nullptr;
    // Empties the send line once what it held was sent (kept between runs; off at first).
    QAction *clear_after_send_action = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);
    // The send line's text is wanted (for a repeat).
    void repeat_requested();

private:
    void repeat_changed(const RepeatStatus &status);

    QMainWindow &window_;
    Repeater &repeater_;
    // The repeat dialog's last interval (ms) and count (0: until stopped), offered again.
    std::pair<int, int> last_repeat_{1000, 0};
};

} // namespace tandrel
