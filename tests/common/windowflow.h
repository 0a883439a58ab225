#pragma once

// Waiting for the main window's flows, which end on the GUI thread's event loop: Connect sets
// up off the GUI thread, sends run on a thread of their own. For tests and benchmarks.

#include "tandrel/widgets.h"
#include "tandrel/window.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <vector>

namespace windowflow {

// Processes events in small steps until done() holds or the deadline passes; true when done.
// Alerts met meanwhile are closed by a ModalCloser, if one lives.
template <typename Condition>
bool process_until(Condition done, int timeout_ms = 15000)
{
    // The condition is asked once a turn and its answer kept: a condition that takes what it
    // looks at (bytes from a socket) must not be asked again once it has held.
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Until the window's running flows (Connect, Disconnect, close, sends) have ended.
inline bool wait_for_flow_end(const tandrel::Window &window, int timeout_ms = 15000)
{
    return process_until([&window] { return !window.flow_running(); }, timeout_ms);
}

// Fills the remote panel with 127.0.0.1 and port.
inline void aim_at(tandrel::Window &window, int port)
{
    window.remote_host->iplineEdit->setText(QStringLiteral("127.0.0.1"));
    window.remote_host->portLineEdit->setText(QString::number(port));
}

// Clicks Connect and waits until the Connect flow has ended; true when a connection is held.
inline bool connect_window(tandrel::Window &window)
{
    window.connect_buttons->click_connect();
    return wait_for_flow_end(window)
        && window.session().state() == tandrel::Session::State::Connected;
}

// Disconnect timed on the GUI thread, `rounds` times, each right after a Connect to listener's
// port (the window aimed at it) that the listener accepts: the times in ms, or nothing when a
// Connect failed.
template <typename Listener>
std::optional<std::vector<double>> idle_disconnect_ms(tandrel::Window &window, Listener &listener,
                                                      int rounds = 5)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        if (!connect_window(window))
            return std::nullopt;
        auto idle_peer = listener.accept();
        QElapsedTimer timer;
        timer.start();
        window.connect_buttons->click_disconnect();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

} // namespace windowflow
