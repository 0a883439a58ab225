#include "session/devicereadprocess.h"

#include "tessary/diag.h"
#include "tessary/error.h"
#include "tessary/threadsync.h"
#include "tessary/utf8.h"

#include <QMetaMethod>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tandrel {

namespace {

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

} // namespace

// What the reading thread sleeps on: new bytes, a batch dealt with, or the stop. Shared with
// the device's data listener, which may still run for a moment after the thread has ended.
struct DeviceReadProcess::Waker {
    std::mutex mutex;
    std::condition_variable wake;
    int on_their_way = 0;

    void notify()
    {
        { // taken, so that a wake-up cannot slip in between a look and the sleep
            const std::lock_guard<std::mutex> lock(mutex);
        }
        wake.notify_all();
    }
    void taken()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            on_their_way = std::max(0, on_their_way - 1);
        }
        wake.notify_all();
    }
};

DeviceReadProcess::DeviceReadProcess(std::shared_ptr<tessary::Device> device, QObject *parent)
    : QThread(parent),
      device(std::move(device)),
      waker(std::make_shared<Waker>())
{
    setObjectName(QStringLiteral("DeviceRead"));
    qRegisterMetaType<TranscriptEntries>("tandrel::TranscriptEntries");
}

DeviceReadProcess::~DeviceReadProcess()
{
    must_stop.store(true);
    waker->notify();
    wait();
    tessary::observe_run_end(this);
}

void DeviceReadProcess::close(double pause_seconds)
{
    must_stop.store(true);
    waker->notify();
    pause(2 * pause_seconds);
}

void DeviceReadProcess::entries_taken() { waker->taken(); }

std::function<void()> DeviceReadProcess::taken_notifier() const
{
    return [waker = waker] { waker->taken(); };
}

int DeviceReadProcess::batches_on_their_way() const
{
    const std::lock_guard<std::mutex> lock(waker->mutex);
    return waker->on_their_way;
}

void DeviceReadProcess::run()
{
    tessary::run_guarded([this] {
        if (const std::shared_ptr<tessary::ByteFifo> queue = device->received_queue())
            run_on_events(*queue);
        else
            run_polling();
    });
    tessary::announce_run_end(this);
}

void DeviceReadProcess::run_on_events(tessary::ByteFifo &queue)
{
    queue.set_data_listener([waker = waker] { waker->notify(); });
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(waker->mutex);
            waker->wake.wait(lock, [&] {
                return must_stop.load()
                    || (waker->on_their_way < MAX_BATCHES_ON_THEIR_WAY && !queue.empty());
            });
            if (must_stop.load())
                break;
            ++waker->on_their_way;
        }
        TranscriptEntries entries;
        for (tessary::ReceivedPiece &piece : queue.take_pieces(MAX_BATCH_BYTES)) {
            TranscriptEntry entry = decoded(std::move(piece.bytes), piece.time_ms);
            entry.peer = std::move(piece.from);
            entry.client = piece.client;
            entry.continues = piece.continues;
            entry.line_starts = std::move(piece.line_starts);
            entry.dropped_before = piece.dropped_before;
            entries.append(std::move(entry));
        }
        hand_over(std::move(entries));
    }
    queue.set_data_listener(nullptr);
}

void DeviceReadProcess::run_polling()
{
    while (!must_stop.load()) {
        QByteArray chunk = device->read();
        if (!chunk.isEmpty())
            hand_over({decoded(std::move(chunk), tessary::wall_clock_ms())});
        pause(DEVICE_READ_WAIT_TIME);
    }
}

TranscriptEntry DeviceReadProcess::decoded(QByteArray bytes, qint64 time_ms)
{
    TranscriptEntry entry;
    entry.time_ms = time_ms;
    entry.direction = Direction::Received;
    bytes_taken.fetch_add(quint64(bytes.size()));
    // No failure raised for bytes that are not text: a device that sends binary data would
    // otherwise pay for one (and its trace) with every piece.
    QString why;
    entry.text = tessary::decode_utf8(bytes, &why);
    if (!entry.text)
        tessary::diag(QStringLiteral("Error: %1").arg(why));
    entry.bytes = std::move(bytes);
    return entry;
}

void DeviceReadProcess::hand_over(TranscriptEntries entries)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&DeviceReadProcess::sig))) {
        for (const TranscriptEntry &entry : entries)
            if (entry.text && !entry.text->isEmpty()) // an empty datagram is no chunk of text
                emit sig(*entry.text);
    }
    hand_over_lock->emit_under([&] { emit entries_sig(entries); });
}

} // namespace tandrel
