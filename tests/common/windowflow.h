#pragma once

// Driving the window's flows, which end on the GUI thread's event loop: Connect sets up off
// the GUI thread and Send runs on a thread of its own.

#include "tandrel/mainwindow.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace windowflow {

// Processes events until the window's running flow has ended (or the deadline has passed);
// true when it has ended. Alerts met meanwhile are closed by a ModalCloser, if one lives.
inline bool wait_for_flow_end(const tandrel::Window &window, int timeout_ms = 15000)
{
    const QDeadlineTimer deadline(timeout_ms);
    while (window.flow_running() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !window.flow_running();
}

// Clicks Connect and waits until the Connect flow has ended; true when it has.
inline bool connect_window(tandrel::Window &window)
{
    window.connect_buttons->click_connect();
    return wait_for_flow_end(window);
}

} // namespace windowflow
