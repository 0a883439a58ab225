#pragma once

#include "tessary/linewatch.h"
#include "tessary/receiveworker.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tessary {

class SerialPort;

// Reads a serial port on its own thread and gathers what arrives into bursts as the network
// workers do (BurstFramer): the same silence, the same line hand-over for a device that never
// pauses, the same bounds and the same bounded queue. It sleeps in poll(2) on the port's
// descriptor and on its wake-up.
//
// A port that goes away (a USB adapter pulled, the far end of a pseudo-terminal closed: a
// hang-up or a failed read) ends the worker as a failed read of a socket does: what came
// before is handed over, then the line "[tessary][00] Error: {}", thread_failed, and a Failed
// event whose message says that the port went away. A stop ends it with
// "[tessary][20] must_stop".
//
// A port with modem lines has them looked at between reads (LineWatch); each change is told
// as a PortChanged event.
class SerialReceiveProcess final : public ReceiveWorker {
    Q_OBJECT

public:
    // timeout: the read time-out in seconds; absent or zero selects SOCKET_READ_TIMEOUT.
    SerialReceiveProcess(std::shared_ptr<SerialPort> port, std::optional<double> timeout);
    ~SerialReceiveProcess() override;

protected:
    void run() override;

private:
    void serve();
    // Waits for data (unless held back), a stop, room in the queue or the deadline; true when
    // the port has something (data, or its end).
    bool wait_for_input(bool held_back,
                        std::optional<std::chrono::steady_clock::time_point> deadline,
                        bool &hung_up);
    // Reads what the port has, up to READS_PER_WAKE reads; hung_up: the port reported its end,
    // so finding nothing means it is gone.
    void read_available(bool hung_up);
    // The port went away: what came before is handed over and the failure told.
    void port_gone();
    void watch_lines();

    // Only the worker's thread uses them; the port is let go when run() ends.
    std::shared_ptr<SerialPort> port_;
    PortStatus status_;
    LineWatch lines_;
};

} // namespace tessary
