#pragma once

#include "session/session.h"

#include <QObject>
#include <QString>

namespace tandrel {

// A capture to a file of everything sent and received, as it happens.
struct CaptureStatus {
    bool running = false;
    QString path;
    qint64 bytes = 0; // the file's size: what it held before and what this capture wrote
    QString failure;  // why it stopped on its own, or empty
};

// Appends every transcript entry of a session, both directions, to a file as it happens, one
// line each in the capture format (capturefile.h), using only the session's public face. A new
// file starts with a few comment lines, and every capture added to a file with a line that says
// when it started. A write that fails stops the capture with the platform's reason; nothing
// else is lost. The file is written without ever waiting: a pipe that no program reads, or
// whose reader does not keep up, stops the capture instead of the program.
class CaptureRecorder final : public QObject {
    Q_OBJECT

public:
    explicit CaptureRecorder(Session &session, QObject *parent = nullptr);
    ~CaptureRecorder() override;

    CaptureRecorder(const CaptureRecorder &) = delete;
    CaptureRecorder &operator=(const CaptureRecorder &) = delete;

    // Captures to the file at path (created when missing) until stop() or a failed write; a
    // capture running is stopped first. False, with the reason in error, when it cannot start.
    bool start(const QString &path, QString *error = nullptr);
    void stop();
    const CaptureStatus &status() const { return status_; }

signals:
    void changed(const tandrel::CaptureStatus &status);

private:
    void record(const TranscriptEntries &entries);
    // Writes every byte; false, with the reason in failure, when it cannot.
    bool write_all(const QByteArray &bytes, QString &failure);
    void close_file();

    int fd_ = -1;
    CaptureStatus status_;
};

} // namespace tandrel

Q_DECLARE_METATYPE(tandrel::CaptureStatus)
