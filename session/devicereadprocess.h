#pragma once

#include "session/transcript.h"

#include "tessary/bytefifo.h"
#include "tessary/device.h"
#include "tessary/threadsync.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace tandrel {

// Seconds to pause after each poll of a device that cannot tell when bytes are waiting.
inline constexpr double DEVICE_READ_WAIT_TIME = 0.01;

// Carries received bytes from a device to the thread that shows them. It shares ownership of
// the device, so the device outlives every read this thread makes, even after its owner has let
// go of it.
//
// A device that offers its queue of received pieces (a connection does) is read when it says
// that bytes are waiting: the thread sleeps until then, takes what waits, whole pieces, and
// hands them over as transcript entries, each decoded as UTF-8 where it is (entries_sig). It
// takes no more while MAX_BATCHES_ON_THEIR_WAY batches wait for their receiver: a receiver that
// falls behind holds the bytes back in the device, which is bounded, rather than in a queue of
// events. Any other device is polled every DEVICE_READ_WAIT_TIME, each chunk read at once.
//
// sig carries the text of each chunk or piece that is UTF-8; one that is not is left out of it,
// with a line "Error: ..." on standard output.
class DeviceReadProcess final : public QThread {
    Q_OBJECT

public:
    // Bytes taken from the device at once, at most (one piece may be larger).
    static constexpr qint64 MAX_BATCH_BYTES = 256 * 1024;
    static constexpr int MAX_BATCHES_ON_THEIR_WAY = 2;

    explicit DeviceReadProcess(std::shared_ptr<tessary::Device> device, QObject *parent = nullptr);
    // Stops the thread and waits for it: a poller is never destroyed while running.
    ~DeviceReadProcess() override;

    DeviceReadProcess(const DeviceReadProcess &) = delete;
    DeviceReadProcess &operator=(const DeviceReadProcess &) = delete;

    // The signal that carries each decoded chunk, for connecting to a display slot.
    static constexpr auto get_signal() { return &DeviceReadProcess::sig; }
    // The signal that carries what was taken as transcript entries.
    static constexpr auto get_entries_signal() { return &DeviceReadProcess::entries_sig; }

    // The receiver of entries_sig has dealt with a batch. Safe on any thread.
    void entries_taken();
    // The same as a function that stays safe to call after the poller is gone (it then does
    // nothing that matters), for a receiver whose batches may outlive it.
    std::function<void()> taken_notifier() const;
    // Batches handed over whose receiver has not said entries_taken yet. Safe on any thread.
    int batches_on_their_way() const;
    // Bytes taken from the device so far, whatever became of them. Safe on any thread.
    quint64 received_bytes() const { return bytes_taken.load(); }

    // Asks the thread to stop and gives it two pauses (DEVICE_READ_WAIT_TIME, or the pause
    // given) to do so; does not wait for its end.
    void close(double pause_seconds = DEVICE_READ_WAIT_TIME);
    // For the receiver of entries_sig, before it reads what it was given; shared, so that a
    // batch that arrives after the poller is gone is still read safely.
    std::shared_ptr<const tessary::HandOverLock> hand_over() const { return hand_over_lock; }

signals:
    void sig(const QString &text);
    void entries_sig(const tandrel::TranscriptEntries &entries);

protected:
    void run() override;

private:
    struct Waker;

    void run_on_events(tessary::ByteFifo &queue);
    void run_polling();
    void hand_over(TranscriptEntries entries);
    TranscriptEntry decoded(QByteArray bytes, qint64 time_ms);

    std::shared_ptr<tessary::Device> device;
    std::atomic<bool> must_stop{false};
    std::atomic<quint64> bytes_taken{0};
    const std::shared_ptr<Waker> waker;
    const std::shared_ptr<tessary::HandOverLock> hand_over_lock =
        std::make_shared<tessary::HandOverLock>();
};

} // namespace tandrel
