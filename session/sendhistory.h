#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tandrel {

// Texts kept for recall on the send line.
inline constexpr int SEND_HISTORY_SIZE = 100;

// The texts sent earlier, newest last, at most `capacity` of them, and a position for
// walking through them as a shell does: older() from the line being edited keeps that line
// as the draft, newer() past the newest entry gives the draft back.
class SendHistory final {
public:
    explicit SendHistory(int capacity = SEND_HISTORY_SIZE);

    // Keeps `text` as the newest entry and ends any walk. Empty texts and a repeat of the
    // newest entry are not kept; above the capacity the oldest entry goes.
    void add(const QString &text);

    // One step older. `current` is the line as it stands; on the first step it becomes the
    // draft, and an entry equal to it is passed over (the line still shows what was just
    // sent). Nothing when there is no older entry: the line stays as it is.
    std::optional<QString> older(const QString &current);
    // One step newer; past the newest entry, the draft. Nothing when no walk is under way.
    std::optional<QString> newer();
    // Ends the walk: the next older() starts again from the newest entry.
    void end_walk();

    const QStringList &entries() const { return entries_; }
    int capacity() const { return capacity_; }

private:
    int capacity_;
    QStringList entries_;
    int position_ = -1; // index into entries_ while walking, -1 on the line being edited
    QString draft_;
};

} // namespace tandrel
