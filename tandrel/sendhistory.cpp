/*
 * Lets the Up and Down keys walk through the texts sent from a line edit. SendHistory holds the
 * entries, oldest first, and the walk: position_ is the entry shown, or -1 outside a walk, and
 * draft_ is what was typed before it began. HistoryRecall filters the line's key presses, asks for
 * the older or newer entry and puts it into the line.
 */
#include "tandrel/sendhistory.h"

#include "tessary/error.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

namespace tandrel {

// A capacity of 0 or less becomes 1, so the newest entry is always kept.
SendHistory::SendHistory(int capacity) : capacity_(std::max(capacity, 1)) { }

void SendHistory::add(const QString &text)
{
    // Ends the walk even when text is not stored, and before trimming shifts the indexes position_
    // refers to.
    end_walk();
    // Only a repeat of the newest entry is skipped: a, b, a stays three entries.
    if (text.isEmpty() || (!entries_.isEmpty() && entries_.last() == text))
        return;
    entries_ << text;
    while (entries_.size() > capacity_)
        entries_.removeFirst();
}

std::optional<QString> SendHistory::older(const QString &current)
{
    // With three entries the first step aims at index 2, the next at 1; with none it aims at -1
    // and nothing is returned.
    int next = position_ < 0 ? entries_.size() - 1 : position_ - 1;
    if (position_ < 0) {
        draft_ = current;
        // The line already shows the newest entry, so the first step goes to the one before it;
        // otherwise the key would seem to do nothing.
        if (next >= 0 && entries_.at(next) == current)
            --next;
    }
    // At the oldest entry position_ stays put, so newer() still continues from there.
    if (next < 0)
        return std::nullopt;
    position_ = next;
    return entries_.at(position_);
}

std::optional<QString> SendHistory::newer()
{
    if (position_ < 0)
        return std::nullopt;
    // One step past the newest entry ends the walk and gives the draft back.
    if (++position_ < entries_.size())
        return entries_.at(position_);
    position_ = -1;
    return draft_;
}

void SendHistory::end_walk()
{
    position_ = -1;
    draft_.clear();
}

HistoryRecall::HistoryRecall(QLineEdit *line, int capacity)
    : QObject(line),
      line(line),
      history(capacity)
{
    line->installEventFilter(this);
    // Only the operator's typing: a recalled text set by this filter does not end the walk.
    connect(line, &QLineEdit::textEdited, this, [this] { history.end_walk(); });
}

bool HistoryRecall::eventFilter(QObject *watched, QEvent *event)
{
    bool handled = false;
    tessary::run_guarded([&] {
        if (watched != line || event->type() != QEvent::KeyPress)
            return;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Arrow keys can carry the keypad modifier, on macOS for instance, so it alone does not
        // rule a key out; Shift, Ctrl and the like do.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return;
        if (key->key() == Qt::Key_Up) {
            show(history.older(line->text()));
            // Taken even when there is no older entry, so the line edit never acts on a plain Up
            // itself.
            handled = true;
        } else if (key->key() == Qt::Key_Down) {
            show(history.newer());
            handled = true;
        }
    });
    return handled || QObject::eventFilter(watched, event);
}

void HistoryRecall::show(const std::optional<QString> &text)
{
    if (text)
        line->setText(*text);
}

} // namespace tandrel
