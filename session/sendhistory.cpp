/*
 * Keeps sent texts in a bounded list and walks it by index, with position_ at -1 for the line
 * being edited.
 */
#include "session/sendhistory.h"

#include <algorithm>

namespace tandrel {

SendHistory::SendHistory(int capacity) : capacity_(std::max(capacity, 1)) { }

void SendHistory::add(const QString &text)
{
    end_walk();
    if (text.isEmpty() || (!entries_.isEmpty() && entries_.last() == text))
        return;
    entries_ << text;
    while (entries_.size() > capacity_)
        entries_.removeFirst();
}

std::optional<QString> SendHistory::older(const QString &current)
{
    // With entries a, b, c and c on the line, the first step starts at index 2, passes over c and
    // returns b; the next returns a.
    int next = position_ < 0 ? entries_.size() - 1 : position_ - 1;
    if (position_ < 0) {
        draft_ = current;
        if (next >= 0 && entries_.at(next) == current)
            --next;
    }
    if (next < 0)
        return std::nullopt;
    position_ = next;
    return entries_.at(position_);
}

std::optional<QString> SendHistory::newer()
{
    if (position_ < 0)
        return std::nullopt;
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

} // namespace tandrel
