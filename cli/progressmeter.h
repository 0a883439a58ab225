#pragma once

#include "cli/outputstream.h"

#include "session/session.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

namespace tandrel::cli {

// --progress: how far standard input has gone to the device, on one line of standard error
// redrawn in place ("sent 12.0 MiB of 100.0 MiB (12%) at 45.6 MiB/s, 2 s left"), for a
// terminal only: a log file is not filled with it. The line shows once sending has gone on for
// SHOW_AFTER_MS (a small input never shows one) and is ended by a last state when the input
// has gone; a status line printed meanwhile gets a line of its own.
class ProgressMeter final : public QObject {
    Q_OBJECT

public:
    static constexpr int SHOW_AFTER_MS = 500;
    static constexpr int REDRAW_MS = 250;

    // total: the input's size when it is known (a file), else nothing. Counts what the
    // session reports sent of the operator's sends.
    ProgressMeter(Session &session, OutputStream &err, std::optional<qint64> total,
                  QObject *parent = nullptr);

    // Whether err is a terminal, where the meter shows.
    static bool shows_on(const OutputStream &err) { return err.terminal(); }

    // The input has gone: the last state, on a line ended, if the meter showed.
    void finish();
    // Clears the meter's line before another line is printed there; it is drawn again next.
    void make_room();

    qint64 sent() const { return sent_; }

    // The meter's line for these figures.
    static QString line(qint64 sent, std::optional<qint64> total, qint64 elapsed_ms);

private:
    void draw();

    OutputStream &err_;
    const std::optional<qint64> total_;
    qint64 sent_ = 0;
    bool shown_ = false;
    bool finished_ = false;
    QElapsedTimer clock_;
    QTimer redraw_;
};

} // namespace tandrel::cli
