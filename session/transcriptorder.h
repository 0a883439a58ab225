#pragma once

#include "session/transcript.h"

#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace tandrel {

// Puts what was sent and what was received into one order, the order of their times line by
// line, so that from one line to the next the time never goes back. Received lines come a
// little after they were read (the engine gathers a burst, the reader hands it on), while a
// send is known once it has gone out. So a received line read after a send was asked for
// waits until that send has finished, and a finished send waits until every line read before
// it has come; a received entry whose lines began on both sides of a send is cut between
// them. A send waits at most a hold limit (HOLD_LIMIT unless told) for the lines before it: a
// receive side that is held up that long does not hold the transcript.
//
// Lives on the session's thread; append is called there, from the calls below or from a
// timer while a send waits.
class TranscriptOrder final {
public:
    static constexpr std::chrono::milliseconds HOLD_LIMIT{3000};

    // may_still_come(time_ms): whether bytes read before that wall-clock time may still be on
    // their way from the receive side. append: entries in their final order.
    TranscriptOrder(std::function<bool(qint64 time_ms)> may_still_come,
                    std::function<void(const TranscriptEntries &)> append,
                    std::chrono::milliseconds hold_limit = HOLD_LIMIT);

    TranscriptOrder(const TranscriptOrder &) = delete;
    TranscriptOrder &operator=(const TranscriptOrder &) = delete;

    // A send was asked for at submitted_ms; it goes out later, after those before it.
    void send_submitted(quint64 id, qint64 submitted_ms);
    // It has finished: sent is its entry when bytes went out, else nothing.
    void send_finished(quint64 id, std::optional<TranscriptEntry> sent);
    void received(const TranscriptEntries &entries);
    // A note of the session's own, at its time: like a finished send, it waits for the lines
    // read before it. Where the engine met what it tells of after its reads (the device's
    // close), the lines of the same millisecond go before it too; where before (a client
    // accepted), after it. A note of a server's client (its client set) has the lines of
    // earlier clients before it and those of later ones after it, whatever their times.
    enum class NoteTime { BeforeItsMillisecond, AfterItsMillisecond };
    void note(TranscriptEntry note, NoteTime time = NoteTime::BeforeItsMillisecond);
    // Everything that waits goes out now, in order, and no send is under way any more (the
    // connection ends).
    void release_all();

    // A send was asked for and has not finished.
    bool sends_under_way() const { return !in_flight_.empty(); }
    // Entries wait for their place.
    bool holding() const { return !finished_.empty() || !received_.isEmpty(); }

private:
    struct InFlight {
        quint64 id;
        qint64 submitted_ms;
    };
    struct Finished {
        TranscriptEntry entry;
        std::chrono::steady_clock::time_point at;
        qint64 lines_before_ms; // the received lines read before this go before it
    };

    void hold(Finished finished);
    void release(bool all = false);
    // Moves the received lines that began before time_ms to ready; with a client, those of
    // earlier clients too and none of later ones.
    void take_received_before(qint64 time_ms, TranscriptEntries &ready,
                              tessary::ClientId client = tessary::ANY_CLIENT);
    // The client a held entry is told apart by: a note of a server's client's coming or end.
    static tessary::ClientId clients_told_apart(const TranscriptEntry &held);
    bool may_wait(const Finished &send) const;
    // When note waits for a send asked for before it: when that send was asked for.
    std::optional<qint64> send_before(const Finished &note) const;

    const std::function<bool(qint64)> may_still_come_;
    const std::function<void(const TranscriptEntries &)> append_;
    const std::chrono::milliseconds hold_limit_;
    std::deque<InFlight> in_flight_;
    std::deque<Finished> finished_;
    TranscriptEntries received_;
    // The newest time of a received line so far: everything read before it has come.
    std::optional<qint64> newest_received_ms_;
    // Looks again while a finished send waits for the receive side.
    QTimer recheck_;
};

} // namespace tandrel
