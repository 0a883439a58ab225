#pragma once

#include "tessary/linestates.h"
#include "tessary/serialsettings.h"
#include "tessary/wakeevent.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class QSerialPort;

namespace tessary {

class SerialControl;

// One open serial port. It is opened and set up through QSerialPort, which locks it against
// other programs (and a second opening here), words its failures and restores the port's own
// settings when it is closed; it is then read and written on its descriptor with poll(2): the
// receive worker reads it on its thread, a sender writes it on its own, and no event loop is
// involved. The QSerialPort belongs to no thread, so it never reads the port itself.
//
// A port is known by the device it leads to: it is opened (and locked) by its path with every
// link followed, and held exclusively (TIOCEXCL), so that two names of one device never share
// it. Its control lines, a break and the rate read back go through a SerialControl.
//
// Held in std::shared_ptr by the connection, its receive worker and a write under way: it is
// closed when the last of them lets go (see close_elsewhere).
class SerialPort final {
public:
    // Closing waits for what was written to go out while the port keeps taking it, up to
    // DRAIN_LIMIT; once nothing went for DRAIN_STALL_LIMIT (flow control holding it back, a
    // port that is gone) the rest is dropped. A control-line action waits as long for what
    // was written before it, and then goes ahead.
    static constexpr std::chrono::milliseconds DRAIN_STALL_LIMIT{500};
    static constexpr std::chrono::seconds DRAIN_LIMIT{3};

    // Opens and sets up the port, with DTR and RTS as the settings say; raises
    // SerialPortError (NotFound, InUse, NotPermitted with the group that may open it,
    // NotSupported, PathTooLong, Other). Never waits on the device; waits (up to DRAIN_LIMIT
    // and a second) while this process still closes the same port elsewhere.
    explicit SerialPort(const SerialSettings &settings);
    // Lets what was written go out (bounded, see above), then closes the port.
    ~SerialPort();
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    const SerialSettings &settings() const { return settings_; }
    int descriptor() const { return fd_; }
    // The device's path, every link followed: what it was opened and locked by.
    const QString &location() const { return location_; }
    // How it stood right after it opened: the rate read back, its lines, what it is.
    const PortStatus &status_at_open() const { return opened_; }

    // The lines as they are now; nothing when the port has none. Raises SerialPortError
    // (Gone) when the port fails to tell. Safe on any thread.
    std::optional<LineStates> read_lines();
    // Carries out action once what was written before has gone out (waited for while the
    // port takes it, as close does): a pulse or a break holds the calling thread for its
    // length, and cancel ends it at once, the line or the break put back. For the thread that
    // writes.
    ControlOutcome apply(const LineAction &action, const WakeEvent *cancel);

    // One read that never waits: appends at most max_bytes to buffer and returns how many
    // came; nothing when none are waiting. Raises SerialPortError (Gone) when the port has gone
    // away: it hung up, or it fails to be read.
    std::optional<int> read_now(QByteArray &buffer, int max_bytes);
    // Writes every byte, waiting for room while the port keeps taking bytes (its output queue
    // shrinks: a 9600-baud device takes about 1 KB/s, see write_all).
    // Raises SerialPortError (Gone) when the port has gone away; sent says how much went.
    WriteEnd write_all(const QByteArray &data, qsizetype &sent, const WakeEvent *cancel,
                       std::chrono::nanoseconds stall_limit);

    // The port went away: every later write fails at once. Safe on any thread.
    bool gone() const { return gone_.load(); }
    // Marks it gone and raises SerialPortError (Gone) with the platform's word for why.
    [[noreturn]] void raise_gone(int error_number);
    [[noreturn]] void raise_gone(const char *why);

    // It is about to close on another thread (close_elsewhere): until it has, an opening of the
    // same port here waits for it.
    void closes_elsewhere();

private:
    enum class Output { Sent, Stalled, TooLong, Cancelled, Gone };
    // Waits until what was written has gone out, while it moves (DRAIN_STALL_LIMIT), up to
    // limit, or until cancel is signalled.
    Output wait_for_output(std::chrono::milliseconds limit, const WakeEvent *cancel) const;
    // Waits, bounded, until what was written has gone out.
    void drain() const;
    // Bytes written but not yet sent by the port; nothing once it is gone.
    std::optional<int> unsent_bytes() const;
    void set_lines_at_open();
    ControlOutcome pulse(ControlLine line, std::chrono::milliseconds length,
                         const WakeEvent *cancel);
    ControlOutcome hold_break(std::chrono::milliseconds length, const WakeEvent *cancel);

    const SerialSettings settings_;
    const QString location_; // the device's path, links followed
    std::unique_ptr<QSerialPort> port_;
    int fd_ = -1;
    std::unique_ptr<SerialControl> control_;
    PortStatus opened_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> closing_elsewhere_{false};
};

// Lets go of port on a thread of the global pool, so that the caller (the GUI thread) never
// waits for its output to drain: it closes there, unless a thread that still holds it lets go
// later.
void close_elsewhere(std::shared_ptr<SerialPort> port);

} // namespace tessary
