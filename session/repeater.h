#pragma once

#include "session/lineending.h"
#include "session/session.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tandrel {

// What a repeated send sends: bytes followed by a line ending, every interval, count times or
// until stopped.
struct RepeatRequest {
    QByteArray bytes;
    LineEnding ending = LineEnding::AsConnected;
    QString shown; // what the operator typed
    std::chrono::milliseconds interval{1000};
    std::optional<int> count; // none: until stopped
};

struct RepeatStatus {
    bool running = false;
    int sent = 0;
    std::optional<int> count;
    // How it ended: completed (its count went out), or why it stopped early: the verdict of
    // the send that failed, NotConnected when the connection ended, Sent when it was stopped.
    bool completed = false;
    SendVerdict stopped_by = SendVerdict::Sent;
};

// Sends the same thing again and again through a session's public face: the first at once,
// then at every interval, until its count, stop(), the connection's end or a send that fails.
// A send that has not gone yet is not piled on: that turn is left out. Every send of it is for
// the connection it started on and, on a TCP server, for one client (the one there at the
// start, or else the one its first send reached): once that client has gone, the repeat ends.
class Repeater final : public QObject {
    Q_OBJECT

public:
    explicit Repeater(Session &session, QObject *parent = nullptr);

    // A repeat already running is stopped first. Refused (not running) unless connected.
    void start(const RepeatRequest &request);
    void stop();
    const RepeatStatus &status() const { return status_; }

signals:
    void changed(const tandrel::RepeatStatus &status);

private:
    void send_once();
    void send_finished(const SendReport &report);
    void end(SendVerdict why, bool completed = false);

    Session &session_;
    RepeatRequest request_;
    SendTarget target_;
    RepeatStatus status_;
    QTimer timer_;
    // The send on its way: its id, or 0 while the session is still being asked (a refusal is
    // reported at once, before the id is known).
    std::optional<quint64> in_flight_;
};

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::RepeatStatus)
