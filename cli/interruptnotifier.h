#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tandrel::cli {

// Turns SIGINT and SIGTERM into a Qt signal on the thread that made this object: the
// handler only writes the signal's number to a pipe (async-signal-safe), whose reading end a
// QSocketNotifier watches. While it lives, the two signals no longer end the process; its
// destructor puts their default handling back. One at a time per process.
class InterruptNotifier final : public QObject {
    Q_OBJECT

public:
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;

    InterruptNotifier(const InterruptNotifier &) = delete;
    InterruptNotifier &operator=(const InterruptNotifier &) = delete;

    // Readable while an interrupt waits to be told (the event loop tells it): a blocking wait
    // elsewhere on this thread can watch it and step aside.
    int pending_descriptor() const { return read_end_; }

signals:
    void interrupted(int signal_number);

private:
    void drain();

    int read_end_ = -1;
    int write_end_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace tandrel::cli
