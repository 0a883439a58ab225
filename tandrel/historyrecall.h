#pragma once

#include "session/sendhistory.h"

#include <QObject>

class QLineEdit;

namespace tandrel {

// Gives a QLineEdit Up and Down recall of a SendHistory, as an event filter, so the line's
// own class stays as it is. Typing in the line ends a walk: what was typed is the draft of
// the next one. The recall is a child of the line and goes with it.
class HistoryRecall final : public QObject {
    Q_OBJECT
public:
    explicit HistoryRecall(QLineEdit *line, int capacity = SEND_HISTORY_SIZE);

    // Keeps a sent text for recall.
    void record(const QString &text) { history.add(text); }
    const SendHistory &get_history() const { return history; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(const std::optional<QString> &text);

    QLineEdit *line;
    SendHistory history;
};

} // namespace tandrel
