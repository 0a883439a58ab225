#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolBar>

class QPlainTextEdit;

namespace tandrel {

// Finds text in the received-text pane, from a bar under the window's panels rather than a
// dialog: the match is selected as the text is typed; Enter, F3 and Shift+F3 go to the next
// and the previous one, wrapping around; Escape closes the bar. Beside the text it says which
// match is selected and of how many ("3 of 17"), or "no match", and keeps that up to date
// while lines arrive and leave the pane.
class FindBar final : public QToolBar {
    Q_OBJECT

public:
    // How long the count may lag behind the pane while data arrives: counting reads the whole
    // pane, which may keep many thousands of lines.
    static constexpr int RECOUNT_MS = 250;

    FindBar(QPlainTextEdit &pane, QWidget *parent = nullptr);

    // Shows the bar with the focus in its text, all of it selected.
    void open();
    // From the current match on (or the cursor); false when there is none in the pane.
    bool find_next();
    bool find_previous();

    QLineEdit *text = nullptr;
    QCheckBox *match_case = nullptr;
    // "3 of 17", "17 matches" (none selected), "no match", or empty while there is no text.
    QLabel *count = nullptr;

signals:
    // A match has been selected and brought into view.
    void match_shown();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool find(bool backward, bool from_selection_start);
    void show_found(bool found);
    void show_count();

    QPlainTextEdit &pane_;
    QTimer recount_;
};

} // namespace tandrel
