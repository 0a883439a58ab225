// Disconnect's time per mode: the window's Disconnect flow (end_connection, which stops the
// receive worker with two read time-outs of event processing, then the read poller's close),
// from the press to its return. Each case is connected to a peer on 127.0.0.1, repeated
// RUNS times; the design's figure is about 0.12 s (0.1 s worker, 0.02 s poller).

#include "tandrel/window.h"
#include "tessary/createconnections.h"
#include "tessary/error.h"
#include "tessary/socket.h"
#include "windowflow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tessary;

namespace {

// Odd, so that the median is a measured run: 9 / 2 = 4 picks the fifth of nine sorted times.
constexpr int RUNS = 9;
// The values index the window's mode_buttons, so they must keep the order of the buttons there.
enum Mode { TcpClient = 0, TcpServer = 1, UdpClient = 2, UdpServer = 3 };

// Waits while events are still delivered, which a plain sleep would hold up: the window lives on
// this thread. The precise timer avoids the coarse default's tolerance of about 5%.
void run_event_loop_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Port 0 lets the system choose a free port; callers read the number back from local_name().
SocketPtr bound(Socket::Type type)
{
    auto sock = Socket::create(type);
    sock->bind("127.0.0.1", 0);
    return sock;
}

// The temporary socket is given up when the statement ends, so that the window's server can bind
// the same number.
int free_port(Socket::Type type) { return bound(type)->local_name().port; }

// A port of 0 empties the field instead of showing "0". The server cases use this to clear what an
// earlier case left in the remote panel.
void fill(tandrel::HostLineEdit *panel, const QString &ip, int port)
{
    panel->iplineEdit->setText(ip);
    panel->portLineEdit->setText(port ? QString::number(port) : QString());
}

// A connected window in one mode with its peer; the peer is kept alive by the returned
// objects until the disconnect has been timed.
struct Case {
    // The results keep this pointer after the list of cases is gone, so it must be a string
    // literal.
    const char *name;
    Mode mode;
    // Fills the panels and returns what must live until the disconnect.
    std::function<std::vector<SocketPtr>(tandrel::Window &)> before_connect;
    // May be null when the peer has nothing to do after the connect. It is given the vector that
    // before_connect returned and adds to it.
    std::function<void(std::vector<SocketPtr> &, tandrel::Window &)> after_connect;
};

// Retries while the port refuses, for the window's server may not be listening yet. After 5 s the
// refusal is passed to the caller; a different error leaves at once.
SocketPtr connect_when_listening(int port)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // A new socket for each attempt, since the state of one whose connect failed is not
        // specified.
        auto client = Socket::create(Socket::Type::Tcp);
        try {
            client->connect("127.0.0.1", port);
            return client;
        } catch (const ConnectionRefusedError &) {
            if (waited.elapsed() > 5000)
                throw;
            run_event_loop_for(5);
        }
    }
}

std::vector<Case> cases()
{
    return {
        {"tcp client, connected", TcpClient,
         [](tandrel::Window &w) {
             // Listening is enough for the window to connect: the system completes the connection
             // in the backlog, and accept() can wait until after_connect.
             auto listener = bound(Socket::Type::Tcp);
             listener->listen(1);
             fill(w.remote_host, QStringLiteral("127.0.0.1"), listener->local_name().port);
             return std::vector<SocketPtr>{listener};
         },
         [](std::vector<SocketPtr> &keep, tandrel::Window &) {
             // keep[0] is the listener from before_connect. The accepted socket is kept too, so
             // that the peer does not close before the disconnect is timed.
             keep.push_back(keep[0]->accept());
         }},
        {"tcp server, client connected", TcpServer,
         [](tandrel::Window &w) {
             const int port = free_port(Socket::Type::Tcp);
             fill(w.local_host, QStringLiteral("127.0.0.1"), port);
             fill(w.remote_host, QString(), 0);
             return std::vector<SocketPtr>{};
         },
         [](std::vector<SocketPtr> &keep, tandrel::Window &w) {
             // The port is read back from the panel, the one place where before_connect left it.
             keep.push_back(connect_when_listening(w.local_host->portLineEdit->text().toInt()));
         }},
        {"tcp server, no client", TcpServer,
         [](tandrel::Window &w) {
             fill(w.local_host, QStringLiteral("127.0.0.1"), free_port(Socket::Type::Tcp));
             fill(w.remote_host, QString(), 0);
             return std::vector<SocketPtr>{};
         },
         nullptr},
        {"udp client", UdpClient,
         [](tandrel::Window &w) {
             auto peer = bound(Socket::Type::Udp);
             fill(w.remote_host, QStringLiteral("127.0.0.1"), peer->local_name().port);
             return std::vector<SocketPtr>{peer};
         },
         nullptr},
        {"udp server, after a datagram", UdpServer,
         [](tandrel::Window &w) {
             fill(w.local_host, QStringLiteral("127.0.0.1"), free_port(Socket::Type::Udp));
             fill(w.remote_host, QString(), 0);
             return std::vector<SocketPtr>{};
         },
         [](std::vector<SocketPtr> &keep, tandrel::Window &w) {
             // The datagram goes out before the 300 ms wait in main, which leaves the window time
             // to receive it before Disconnect is pressed.
             auto sender = bound(Socket::Type::Udp);
             sender->sendto("hello\n",
                            PeerAddress{"127.0.0.1", w.local_host->portLineEdit->text().toInt()});
             keep.push_back(sender);
         }},
        {"udp server, no datagram yet", UdpServer,
         [](tandrel::Window &w) {
             fill(w.local_host, QStringLiteral("127.0.0.1"), free_port(Socket::Type::Udp));
             fill(w.remote_host, QString(), 0);
             return std::vector<SocketPtr>{};
         },
         nullptr},
    };
}

} // namespace

// Ends with 1 at the first case that fails to connect or to disconnect. The times are printed
// beside the design's figure but not compared with it, so slow runs still end with 0.
int main(int argc, char **argv)
{
    // Must come before the QApplication, which reads the variable as it is built; a platform
    // already chosen is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // One window serves all the cases, so each run sets the mode and fills its panels again.
    tandrel::Window window;
    window.show();

    std::vector<std::pair<const char *, std::vector<double>>> results;
    for (const Case &c : cases()) {
        std::vector<double> times;
        for (int run = 0; run < RUNS; ++run) {
            window.mode_buttons->mode_buttons[c.mode]->setChecked(true);
            std::vector<SocketPtr> keep = c.before_connect(window);
            windowflow::connect_window(window);
            if (window.session().state() != tandrel::Session::State::Connected) {
                std::printf("FAILED: %s did not connect\n", c.name);
                return 1;
            }
            if (c.after_connect)
                c.after_connect(keep, window);
            run_event_loop_for(300); // the worker is serving and the poller polling
            QElapsedTimer timer;
            timer.start();
            window.connect_buttons->click_disconnect();
            times.push_back(timer.nsecsElapsed() / 1e9);
            // Checked with no event processing in between: the session must already be idle when
            // the click returns, or the time would not cover the whole disconnect.
            if (window.session().state() != tandrel::Session::State::Idle) {
                std::printf("FAILED: %s: still connected after Disconnect\n", c.name);
                return 1;
            }
            // Lets events still queued by the disconnect run before the next connect, while the
            // peer's sockets in keep are alive.
            run_event_loop_for(50);
        }
        results.emplace_back(c.name, times);
    }

    std::printf("Disconnect's time, %d runs per case (design: about 0.12 s):\n", RUNS);
    for (auto &[name, times] : results) {
        // Sorted in place through the reference, which makes the first and last entries the
        // minimum and maximum.
        std::sort(times.begin(), times.end());
        std::printf("  %-30s median %.3f s  min %.3f s  max %.3f s\n", name,
                    times[times.size() / 2], times.front(), times.back());
    }
    return 0;
}
