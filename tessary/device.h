#pragma once

#include <QByteArray>

namespace tessary {

// Something that hands out received bytes on request, never waiting.
class Device {
public:
    virtual ~Device() = default;
    // At most a chunk of what has been received; empty when nothing is waiting.
    // Safe to call from a thread other than the owner's.
    virtual QByteArray read() = 0;
};

} // namespace tessary
