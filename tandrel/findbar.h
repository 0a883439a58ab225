#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QToolBar>

class QPlainTextEdit;

namespace tandrel {

// Finds text in the received-text pane, from a bar under the window's panels rather than a
// dialog: the match is selected as the text is typed; Enter, F3 and Shift+F3 go to the next
// and the previous one, wrapping around; Escape closes the bar.
class FindBar final : public QToolBar {
    Q_OBJECT

public:
    FindBar(QPlainTextEdit &pane, QWidget *parent = nullptr);

    // Shows the bar with the focus in its text, all of it selected.
    void open();
    // From the current match on (or the cursor); false when there is none in the pane.
    bool find_next();
    bool find_previous();

    QLineEdit *text = nullptr;
    QCheckBox *match_case = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool find(bool backward, bool from_selection_start);
    void show_found(bool found);

    QPlainTextEdit &pane_;
};

} // namespace tandrel
