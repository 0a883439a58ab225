#pragma once

// Operating what the window shows the way the operator does: a button found by the text it
// shows, keys pressed on the widget that has the focus, and the modal dialogs that a click
// opens answered from a timer while the click waits: fields typed into, then Enter, Escape or
// a button of the dialog.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace dialogdriver {

// The text a button shows, without the & that marks its mnemonic.
inline QString shown_text(const QAbstractButton &button)
{
    QString text = button.text();
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text;
}

// The visible button among root's descendants that shows text; null when there is none or
// more than one (a test that means one button must find exactly one).
inline QAbstractButton *button(const QWidget &root, const QString &text)
{
    QAbstractButton *found = nullptr;
    for (QAbstractButton *candidate : root.findChildren<QAbstractButton *>()) {
        if (!candidate->isVisibleTo(root.window()) || shown_text(*candidate) != text)
            continue;
        if (found)
            return nullptr;
        found = candidate;
    }
    return found;
}

// Clicks the button that shows text with the mouse; false when there is no such button, or it
// cannot be clicked.
inline bool click(const QWidget &root, const QString &text)
{
    QAbstractButton *target = button(root, text);
    if (!target || !target->isEnabled())
        return false;
    QTest::mouseClick(target, Qt::LeftButton);
    return true;
}

// Types text into the widget that has the dialog's focus, as keys.
inline void type(QWidget &dialog, const QString &text)
{
    QWidget *focus = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClicks(focus, text);
}

inline void key(QWidget &dialog, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(focus, key, modifiers);
}

// Answers the modal dialogs that come up while it lives, one step each, in order: a step
// gets the dialog and does what the operator does in it. A dialog that its step leaves open is
// counted (left_open) and closed with Escape's result, so that the test goes on and fails.
class DialogAnswerer {
public:
    using Step = std::function<void(QDialog &dialog)>;

    explicit DialogAnswerer(QList<Step> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(10);
    }

    // Dialogs answered so far, and those a step left open.
    int answered = 0;
    int left_open = 0;
    QStringList titles;

    bool all_answered() const { return answered == steps_.size(); }

private:
    void answer()
    {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialog == last_ || !dialog->isVisible())
            return;
        last_ = dialog;
        titles << dialog->windowTitle();
        if (answered >= steps_.size()) {
            ++left_open; // not expected at all
            dialog->reject();
            return;
        }
        const Step step = steps_.at(answered++);
        step(*dialog);
        if (last_ && last_->isVisible()) {
            ++left_open;
            last_->reject();
        }
    }

    QList<Step> steps_;
    QPointer<QDialog> last_;
    QTimer timer_;
};

} // namespace dialogdriver
