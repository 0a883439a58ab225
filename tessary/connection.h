#pragma once

#include "tessary/clientid.h"
#include "tessary/connectionevent.h"
#include "tessary/device.h"
#include "tessary/ipsendprocess.h"
#include "tessary/linestates.h"

#include <QByteArray>

#include <exception>
#include <functional>
#include <optional>

class QThread;

namespace tessary {

// One open connection to a device, whatever carries it (a socket in one of the four modes, a
// serial port): what a session needs of it to send, read, hear how the device side stands and
// end it. Received bytes come as the Device's pieces.
class Connection : public Device {
public:
    // The bytes as they are; NoSocket when there is no way to send now or any more.
    // for_client: the server's client they are for (ClientGone once it has gone), or
    // ANY_CLIENT.
    virtual SendOutcome write_raw(const QByteArray &bytes, ClientId for_client) = 0;
    SendOutcome write_raw(const QByteArray &bytes) { return write_raw(bytes, ANY_CLIENT); }
    // Does something to the control lines, in order with the writes; for the thread that
    // writes. A network connection has none.
    virtual ControlOutcome control(const LineAction &) { return ControlOutcome::NotSerial; }
    // Thread-safe: a write that waits (for a client, for room) gives up at once, and so does
    // every later one.
    virtual void cancel_writes() = 0;
    // Nothing more will be sent: the device (a server's client, for_client) may be told so (a
    // stream's sending side shut down), where the connection can. For the thread that writes.
    virtual void end_of_data(ClientId for_client) = 0;
    // Whether a write could start at once; for the thread that writes.
    virtual bool has_send_socket() const = 0;
    // Wall clock (ms since the epoch) at which the last write handed its bytes over, and how
    // many of them were taken; for the thread that writes.
    virtual qint64 last_send_time_ms() const = 0;
    virtual qint64 last_sent_count() const = 0;
    // The server's client the last write went to (or was for); ANY_CLIENT without clients.
    virtual ClientId last_sent_client() const = 0;
    // True when no write could ever send again (ended, or the device reset the connection).
    virtual bool send_side_gone() const = 0;
    // When the oldest byte its reader has read but not yet handed over was read (wall clock,
    // ms since the epoch); nothing when it holds none. Safe on any thread.
    virtual std::optional<qint64> held_since_ms() const = 0;
    // The read time-out (seconds) it was built with, when one was given.
    virtual std::optional<double> timeout() const = 0;
    // Wall clock (ms since the epoch) at which it was open, before its reader read anything:
    // where its life begins among what it received.
    virtual qint64 opened_ms() const = 0;

    // Called with each connection event on the thread the events are delivered on; events that
    // come while none is set are kept for the next handler.
    virtual void set_event_handler(std::function<void(const ConnectionEvent &)> handler) = 0;
    // For a connection built on a helper thread: its events are delivered on thread from now.
    virtual void deliver_signals_on(QThread *thread) = 0;

    // Ends it: its workers stopped, its descriptors closed. The failure its reader met, if any,
    // is returned (end_connection_quietly) or thrown, once (end_connection).
    virtual std::exception_ptr end_connection_quietly() = 0;
    void end_connection()
    {
        if (std::exception_ptr failure = end_connection_quietly())
            std::rethrow_exception(failure);
    }
};

} // namespace tessary
