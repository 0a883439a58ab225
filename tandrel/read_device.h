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

    // Asks the thread to stop and gives it two pauses to do so; does not wait for its end.
    void close();

signals:
    void sig(const QString &text);

protected:
    void run() override;

private:
    void poll_once();

    std::shared_ptr<tessary::Device> device;
    std::atomic<bool> must_stop{false};
};

} // namespace tandrel
