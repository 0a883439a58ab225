#pragma once

#include "tessary/connection.h"
#include "tessary/eventrelay.h"
#include "tessary/serialsettings.h"
#include "tessary/wakeevent.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessary {

class SerialPort;
class SerialReceiveProcess;

// A connection over a serial port: the port, a receive worker that reads it on its own thread,
// and writes on the caller's thread. It offers the session what a network connection does, so
// everything built on the session works on it unchanged. A wire has no end of data to tell,
// no peer address and no client to wait for: a write goes out at once, or waits for room
// while the device takes bytes.
//
// The receive worker's signals are delivered on the thread that built the connection, through
// its event queue (see deliver_signals_on).
class SerialConnection final : public Connection {
public:
    // Opens and sets up the port and starts reading it; raises SerialPortError when the port
    // cannot be opened (see SerialPort). timeout: the read time-out in seconds (absent or zero:
    // SOCKET_READ_TIMEOUT).
    explicit SerialConnection(const SerialSettings &settings,
                              std::optional<double> timeout = std::nullopt);
    // Ends whatever is still open, quietly: a stored receive failure is reported to the
    // unhandled-failure report rather than thrown.
    ~SerialConnection() override;

    SerialConnection(const SerialConnection &) = delete;
    SerialConnection &operator=(const SerialConnection &) = delete;

    // Sent when every byte went; Stalled when the port took no byte for the stall limit,
    // Cancelled after cancel_writes(), Lost when the port went away on the way (how much went:
    // last_sent_count()), NoSocket once it has gone or the connection has ended.
    // A port has no clients: for_client is always ANY_CLIENT.
    SendOutcome write_raw(const QByteArray &bytes, ClientId for_client) override;
    using Connection::write_raw;
    // After what was written before has gone out (see SerialPort::apply); Cancelled after
    // cancel_writes(), a pulse or break under way ended at once.
    ControlOutcome control(const LineAction &action) override;
    void cancel_writes() override;
    // Nothing to tell a device on a wire.
    void end_of_data(ClientId) override { }
    bool has_send_socket() const override { return !send_side_gone(); }
    qint64 last_send_time_ms() const override { return last_send_ms_.load(); }
    qint64 last_sent_count() const override { return last_sent_count_.load(); }
    ClientId last_sent_client() const override { return ANY_CLIENT; }
    bool send_side_gone() const override;
    std::optional<qint64> held_since_ms() const override;
    std::optional<double> timeout() const override { return timeout_; }
    qint64 opened_ms() const override { return opened_ms_; }

    // At most SOCKET_MAX_READ_NUM received bytes, empty when nothing waits; once ended the
    // 21 bytes "Error: No Connection\r", as a network connection gives. Safe on any thread.
    QByteArray read() override;
    std::shared_ptr<ByteFifo> received_queue() override;

    void set_event_handler(std::function<void(const ConnectionEvent &)> handler) override;
    void deliver_signals_on(QThread *thread) override;

    // Stops the receive worker (its last signals are delivered meanwhile) and lets go of the
    // port, which closes on a pool thread once what was written has gone out; returns the
    // failure the worker reported, once.
    std::exception_ptr end_connection_quietly() override;

    const SerialSettings &settings() const { return settings_; }
    // Only for tests: how long a write waits for a port that takes no byte.
    void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }

private:
    std::shared_ptr<SerialPort> port() const;
    std::shared_ptr<SerialReceiveProcess> receiver() const;

    const SerialSettings settings_;
    const std::optional<double> timeout_;
    qint64 opened_ms_ = 0; // set before the reader starts, read only after
    std::chrono::milliseconds stall_limit_;
    // Guards port_ and receiver_: reads, cancels and looks come from other threads.
    mutable std::mutex mutex_;
    std::shared_ptr<SerialPort> port_;
    std::shared_ptr<SerialReceiveProcess> receiver_;
    std::exception_ptr error_; // the receive worker's failure, on the delivering thread
    std::atomic<bool> cancelled_{false};
    WakeEvent cancel_wake_; // signalled with cancelled_, for a write that waits for room
    std::atomic<qint64> last_send_ms_{0};
    std::atomic<qint64> last_sent_count_{0};
    // Last, so that it goes first: no queued signal reaches this object once it is going.
    EventRelay relay_;
};

} // namespace tessary
