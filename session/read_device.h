#pragma once

#include "tessary/device.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace tandrel {

// Seconds to pause after each poll.
inline constexpr double DEVICE_READ_WAIT_TIME = 0.01;

// Carries received bytes from a device into the GUI: polls the device's read(), decodes
// each chunk as strict UTF-8 and emits the text. It shares ownership of the device, so the
// device outlives every read() this thread makes, even after its owner has let go of it.
//
// In raw mode each chunk goes out undecoded through raw_sig instead, so bytes that are not
// UTF-8 reach the window too. The mode may change while the thread runs; it is read once
// per chunk, so every chunk goes out whole through exactly one of the two signals, and the
// two signals reach a receiver on one thread in the order they were emitted.
class DeviceReadProcess final : public QThread {
    Q_OBJECT

public:
    explicit DeviceReadProcess(std::shared_ptr<tessary::Device> device, QObject *parent = nullptr);
    // Stops the thread and waits for it: a poller is never destroyed while running.
    ~DeviceReadProcess() override;

    DeviceReadProcess(const DeviceReadProcess &) = delete;
    DeviceReadProcess &operator=(const DeviceReadProcess &) = delete;

    // The signal that carries each decoded chunk, for connecting to a display slot.
    static constexpr auto get_signal() { return &DeviceReadProcess::sig; }
    // The signal that carries each chunk as it came, in raw mode.
    static constexpr auto get_raw_signal() { return &DeviceReadProcess::raw_sig; }
    // The signal that tells the size of each chunk dropped because it was not UTF-8.
    static constexpr auto get_dropped_signal() { return &DeviceReadProcess::dropped_sig; }

    // Raw mode on or off; takes effect from the next chunk. Safe on any thread.
    void set_raw(bool on) { raw.store(on); }
    bool is_raw() const { return raw.load(); }
    // Bytes taken from the device so far, whatever became of them (an undecodable chunk
    // counts too). Safe on any thread.
    quint64 received_bytes() const { return bytes_taken.load(); }

    // Asks the thread to stop and gives it two pauses to do so; does not wait for its end.
    void close();

signals:
    void sig(const QString &text);
    void raw_sig(const QByteArray &bytes);
    void dropped_sig(qint64 size);

protected:
    void run() override;

private:
    void poll_once();

    std::shared_ptr<tessary::Device> device;
    std::atomic<bool> must_stop{false};
    std::atomic<bool> raw{false};
    std::atomic<quint64> bytes_taken{0};
};

} // namespace tandrel
