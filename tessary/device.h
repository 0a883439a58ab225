#pragma once

#include <QByteArray>

#include <memory>

namespace tessary {

class ByteFifo;

// Something that hands out received bytes on request, never waiting.
class Device {
public:
    virtual ~Device() = default;
    // At most a chunk of what has been received; empty when nothing is waiting.
    // Safe to call from a thread other than the owner's.
    virtual QByteArray read() = 0;
    // The queue read() drains, for a reader that takes whole pieces or waits for data
    // (ByteFifo's data listener) instead of polling; null when there is none.
    virtual std::shared_ptr<ByteFifo> received_queue() { return nullptr; }
};

} // namespace tessary
