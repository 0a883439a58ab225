#pragma once

#include <QAction>
#include <QObject>

class QMenu;

namespace tandrel {

class ReceivedPane;

// The size of the received-text pane's text: View, Larger Text (Ctrl++, also Ctrl+=) and
// Smaller Text (Ctrl+-), and Ctrl with the mouse wheel over the pane, one point a step. Kept
// between runs; the pane opens at the desktop's size until it is changed.
class PaneTextSize final : public QObject {
    Q_OBJECT

public:
    static constexpr qreal SMALLEST = 6;
    static constexpr qreal LARGEST = 48;

    PaneTextSize(ReceivedPane &pane, QMenu &view_menu, QObject *parent = nullptr);

    // Changes the size by steps points (negative: smaller), within SMALLEST and LARGEST.
    void change_by(int steps);

    QAction *larger_action = nullptr;
    QAction *smaller_action = nullptr;

signals:
    // A passing word for the status bar.
    void status(const QString &text);

protected:
    // Ctrl and the wheel over the pane.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ReceivedPane &pane_;
    // Wheel turns below a whole step, kept for the next (a touchpad turns in small parts).
    int wheel_rest_ = 0;
};

} // namespace tandrel
