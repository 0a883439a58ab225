#pragma once

#include "session/session.h"

#include <QObject>
#include <QString>

namespace tandrel {

// What a serial port's lines do, told through a session's public face: each change of the
// lines the device drives ("CTS off") and each action carried out on the lines ("DTR on",
// "break for 250 ms") as it happens, and, once per connection, that the port has no control
// lines or that its driver runs it at another rate than the one asked for. A window and a
// command-line program each show these where they show such things.
class LineStateWatcher final : public QObject {
    Q_OBJECT

public:
    explicit LineStateWatcher(Session &session, QObject *parent = nullptr);

signals:
    // A change of the lines or an action done: a timed line of the session's own.
    void line_event(const QString &text);
    // Said once per connection.
    void notice(const QString &text);

private:
    void port_changed(const tessary::PortStatus &status);
    void control_finished(const ControlReport &report);
    void say_no_lines();
    // As the operator named it.
    QString port_name() const;

    Session &session_;
    std::optional<tessary::PortStatus> last_;
    bool no_lines_said_ = false;
};

} // namespace tandrel
