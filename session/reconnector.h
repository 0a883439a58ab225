#pragma once

#include "session/session.h"
#include "session/sessionsettings.h"

#include "tessary/portidentity.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <exception>
#include <optional>

namespace tandrel {

// Where a reconnect stands.
struct ReconnectStatus {
    enum class Phase {
        Off,        // nothing to reconnect
        Draining,   // the device ended the connection: what it sent still comes in
        Waiting,    // for the next attempt (the session is idle meanwhile)
        Attempting, // the attempt's Connect runs
    };
    Phase phase = Phase::Off;
    int attempt = 0;      // the attempt under way, or the next one
    int delay_ms = 0;     // Waiting: until the attempt
    QString last_failure; // why the attempt before failed; empty before the first failed
    bool active() const { return phase != Phase::Off; }
};

bool operator==(const ReconnectStatus &a, const ReconnectStatus &b);
inline bool operator!=(const ReconnectStatus &a, const ReconnectStatus &b) { return !(a == b); }

// Connects the session again when the device has ended the connection, beside it and on its
// public face only: a device that reboots, is flashed again, or whose USB adapter is pulled and
// put back. Reconnect (reconnect()) does the operator's Disconnect and Connect with the same
// settings in one step; with automatic on, a TCP client or a serial port whose device closed or
// reset the connection, or whose port went away, is connected again after FIRST_DELAY_MS,
// then twice as long after each attempt that fails (a device still rebooting refuses), up to
// LONGEST_DELAY_MS, until it connects or the operator disconnects (stop()). A serial port is
// opened under the same path, or, when the device behind it has a serial number, wherever the
// platform now lists that number (a USB adapter back under another name).
//
// A reconnect carries on the session's transcript and counters (Session::connect_again) and
// notes itself there. Lives on the session's thread; nothing here waits.
class Reconnector final : public QObject {
    Q_OBJECT

public:
    static constexpr int FIRST_DELAY_MS = 500;
    static constexpr int LONGEST_DELAY_MS = 5000;
    // What the device sent before its end is awaited this long at most before the connection
    // is let go, checked every DRAIN_CHECK_MS.
    static constexpr int DRAIN_LIMIT_MS = 2000;
    static constexpr int DRAIN_CHECK_MS = 10;

    explicit Reconnector(Session &session, QObject *parent = nullptr);

    // Reconnect Automatically. Switched off, attempts end; an attempt's Connect under way is
    // given up.
    void set_automatic(bool on);
    bool automatic() const { return automatic_; }
    // Reconnect: the Disconnect and the Connect with the settings of the connection now there
    // (or being made); while an attempt waits, the attempt at once. Nothing without a
    // connection.
    void reconnect();
    bool can_reconnect() const;
    // The operator's Disconnect: the attempts end (the face ends the connection itself).
    void stop();

    const ReconnectStatus &status() const { return status_; }
    // Between the Disconnect of an automatic reconnect and its Connect: a failure that ending
    // the connection raises is the device's end, already noted, not news for a report.
    bool ends_connection() const { return ending_quietly_; }
    // The wait before an attempt (1, 2, ...): FIRST_DELAY_MS doubled, at most LONGEST_DELAY_MS.
    static int delay_before(int attempt);

signals:
    void changed(const tandrel::ReconnectStatus &status);
    // A Connect of the reconnect begins: the faces start a new connection's layout.
    void connecting();
    // Connected again: by the attempt, or 0 for Reconnect asked for.
    void reconnected(int attempt);
    // An attempt's Connect failed, and why; the next follows.
    void attempt_failed(int attempt, const QString &why);

private:
    void on_state(Session::State state);
    void on_peer(const PeerStatus &status);
    void on_set_up_failed(const std::exception_ptr &failure);
    void on_port(const tessary::PortStatus &status);
    void on_timer();
    bool device_ended(const PeerStatus &status) const;
    void begin_draining();
    void let_go_and_wait();
    void wait_for(int attempt, int delay_ms);
    void attempt();
    void connected();
    void finish();
    // The settings to connect with now: a serial port where its device is.
    SessionSettings settings_now() const;
    void set_status(ReconnectStatus status);

    Session &session_;
    bool automatic_ = false;
    ReconnectStatus status_;
    // The connection to make again: the operator's last Connect.
    std::optional<SessionSettings> settings_;
    // The device behind its serial port, when the platform tells it apart (a serial number).
    std::optional<tessary::PortIdentity> device_;
    bool own_connect_ = false;    // the Connect that comes is a reconnect's
    bool own_disconnect_ = false; // the Disconnect that comes is a reconnect's
    bool ending_quietly_ = false;
    bool on_request_ = false; // Reconnect asked for, not an attempt after the device's end
    QTimer timer_;
    QElapsedTimer since_end_;
};

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::ReconnectStatus)
