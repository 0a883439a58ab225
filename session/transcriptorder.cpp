#include "session/transcriptorder.h"

#include <algorithm>
#include <limits>

namespace tandrel {

namespace {

// How often a finished send that waits for the receive side looks again.
constexpr std::chrono::milliseconds RECHECK_INTERVAL{20};

} // namespace

TranscriptOrder::TranscriptOrder(std::function<bool(qint64)> may_still_come,
                                 std::function<void(const TranscriptEntries &)> append,
                                 std::chrono::milliseconds hold_limit)
    : may_still_come_(std::move(may_still_come)),
      append_(std::move(append)),
      hold_limit_(hold_limit)
{
    recheck_.setInterval(RECHECK_INTERVAL);
    QObject::connect(&recheck_, &QTimer::timeout, [this] { release(); });
}

void TranscriptOrder::send_submitted(quint64 id, qint64 submitted_ms)
{
    in_flight_.push_back({id, submitted_ms});
}

void TranscriptOrder::send_finished(quint64 id, std::optional<TranscriptEntry> sent)
{
    const auto found = std::find_if(in_flight_.begin(), in_flight_.end(),
                                    [id](const InFlight &send) { return send.id == id; });
    if (found != in_flight_.end())
        in_flight_.erase(found);
    if (sent) {
        const qint64 lines_before_ms = sent->time_ms;
        hold({std::move(*sent), std::chrono::steady_clock::now(), lines_before_ms});
    }
    release();
}

void TranscriptOrder::note(TranscriptEntry note, NoteTime time)
{
    const qint64 lines_before_ms = note.time_ms + (time == NoteTime::AfterItsMillisecond ? 1 : 0);
    hold({std::move(note), std::chrono::steady_clock::now(), lines_before_ms});
    release();
}

void TranscriptOrder::hold(Finished finished)
{
    // In the order of the lines they follow: a send reported after a note that followed it goes
    // first, and so does one of the millisecond in which the device closed.
    // A server's notes of its clients go in the order of the clients: one's end before the
    // next one's coming, within one millisecond too.
    const tessary::ClientId client = clients_told_apart(finished.entry);
    const auto after = std::upper_bound(
        finished_.begin(), finished_.end(), finished.lines_before_ms,
        [client](qint64 time_ms, const Finished &held) {
            const tessary::ClientId other = clients_told_apart(held.entry);
            if (client != tessary::ANY_CLIENT && other != tessary::ANY_CLIENT && client != other)
                return client < other;
            return time_ms < held.lines_before_ms;
        });
    finished_.insert(after, std::move(finished));
}

void TranscriptOrder::received(const TranscriptEntries &entries)
{
    // Done before the shortcut below, so that entries passed straight on still count when a later
    // send asks whether the lines before it have come.
    for (const TranscriptEntry &entry : entries)
        newest_received_ms_ =
            std::max(newest_received_ms_.value_or(entry.time_ms), last_line_time(entry));
    if (received_.isEmpty() && finished_.empty() && in_flight_.empty()) {
        append_(entries); // nothing to order them against
        return;
    }
    received_ += entries;
    release();
}

void TranscriptOrder::release_all()
{
    in_flight_.clear();
    release(true);
    // Reset so that times seen up to now do not decide whether a later send may go out.
    newest_received_ms_.reset();
}

void TranscriptOrder::release(bool all)
{
    TranscriptEntries ready;
    while (!finished_.empty()) {
        const Finished &send = finished_.front();
        const tessary::ClientId client = clients_told_apart(send.entry);
        if (const std::optional<qint64> asked_ms = all ? std::nullopt : send_before(send)) {
            // The lines read after that send was asked for wait for its entry, as the note.
            take_received_before(std::min(send.lines_before_ms, *asked_ms), ready, client);
            break;
        }
        take_received_before(send.lines_before_ms, ready, client);
        if (!all && may_wait(send))
            break;
        ready.append(send.entry);
        finished_.pop_front();
    }
    if (finished_.empty()) {
        // What was read after a send was asked for waits for its entry.
        take_received_before(all || in_flight_.empty() ? std::numeric_limits<qint64>::max()
                                                       : in_flight_.front().submitted_ms,
                             ready);
    }
    if (finished_.empty())
        recheck_.stop();
    else if (!recheck_.isActive())
        recheck_.start();
    if (!ready.isEmpty())
        append_(ready);
}

std::optional<qint64> TranscriptOrder::send_before(const Finished &note) const
{
    // A send asked for before a note may yet go out before it: its report is on its way.
    if (note.entry.direction != Direction::Note || in_flight_.empty()
        || in_flight_.front().submitted_ms > note.entry.time_ms
        || std::chrono::steady_clock::now() - note.at >= hold_limit_)
        return std::nullopt;
    return in_flight_.front().submitted_ms;
}

bool TranscriptOrder::may_wait(const Finished &send) const
{
    if (std::chrono::steady_clock::now() - send.at >= hold_limit_)
        return false;

    // Lines come in the order they were read: one read at the send's time or later means
    // every line before it has come.
    if (newest_received_ms_ && *newest_received_ms_ >= send.lines_before_ms)
        return false;
    return may_still_come_(send.lines_before_ms);
}

tessary::ClientId TranscriptOrder::clients_told_apart(const TranscriptEntry &held)
{
    return held.direction == Direction::Note ? held.client : tessary::ANY_CLIENT;
}

void TranscriptOrder::take_received_before(qint64 time_ms, TranscriptEntries &ready,
                                           tessary::ClientId client)
{
    // Lines of an earlier client go before a note of a server's client, those of a later one
    // after it, whatever their times: within a millisecond one client's end, the next one's
    // coming and its first line may all be read.
    const auto side = [client](const TranscriptEntry &entry) {
        if (client == tessary::ANY_CLIENT || entry.client == tessary::ANY_CLIENT)
            return 0;
        return entry.client < client ? -1 : entry.client > client ? 1 : 0;
    };
    int taken = 0;
    for (; taken < received_.size(); ++taken) {
        TranscriptEntry &entry = received_[taken];
        const int told_apart = side(entry);
        if (told_apart < 0)
            continue;
        if (told_apart > 0 || entry.time_ms >= time_ms)
            break;
        if (last_line_time(entry) < time_ms)
            continue; // every line of it began before
        std::optional<TranscriptEntry> rest = split_at_time(entry, time_ms);
        ready += received_.mid(0, taken + 1);
        received_.remove(0, taken + 1);
        if (rest)
            received_.prepend(std::move(*rest));
        return;
    }
    ready += received_.mid(0, taken);
    received_.remove(0, taken);
}

} // namespace tandrel
