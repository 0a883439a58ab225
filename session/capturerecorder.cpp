/*
 * Writes a session's transcript to a file descriptor as it grows. start() opens the file and
 * writes the opening comment lines; after that each batch the session signals reaches record(),
 * which formats it and passes it to write_all(). A descriptor of -1 means no capture, and record()
 * and stop() then do nothing. status_ goes out with changed(), so it must be up to date before
 * each emit.
 */
#include "session/capturerecorder.h"

#include "session/capturefile.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel {

namespace {

QString reason(int error_number)
{
    switch (error_number) {
    case ENXIO:
        return QStringLiteral("no program reads from that pipe");
    case EAGAIN:
        return QStringLiteral("the program reading that pipe does not keep up");
    default:
        return QString::fromLocal8Bit(std::strerror(error_number));
    }
}

// "started 2026-12-16T10:30:45+01:00"
QString started_now()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The explicit offset makes the ISO text carry it; a plain local time would be written without
    // one.
    return QStringLiteral("started ")
        + now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

} // namespace

CaptureRecorder::CaptureRecorder(Session &session, QObject *parent) : QObject(parent)
{
    static const int id = qRegisterMetaType<CaptureStatus>("tandrel::CaptureStatus");
    Q_UNUSED(id);
    connect(&session, &Session::transcript_appended, this, &CaptureRecorder::record);
}

// Closes without stop(), so that changed() is not emitted during destruction.
CaptureRecorder::~CaptureRecorder() { close_file(); }

bool CaptureRecorder::start(const QString &path, QString *error)
{
    stop();
    // Never waits: opening a pipe that no program reads fails at once instead of blocking.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    struct stat about { };
    if (fd < 0 || ::fstat(fd, &about) != 0) {
        // errno is read before the close below, which may overwrite it.
        if (error)
            *error = reason(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    fd_ = fd;
    const bool regular = S_ISREG(about.st_mode);
    // Set before the opening lines are written, because write_all() adds to status_.bytes: a file
    // of 500 bytes that gets the 36-byte started line ends at 536.
    status_ = CaptureStatus{true, path, regular ? qint64(about.st_size) : 0, QString()};
    // A file says when each capture in it started; a new one first says what it holds.
    QByteArray opening;
    if (regular && about.st_size == 0)
        opening = capture_header({started_now()});
    else if (regular)
        opening = "# " + started_now().toUtf8() + '\n';
    QString failure;
    if (!opening.isEmpty() && !write_all(opening, failure)) {
        close_file();
        status_ = CaptureStatus{};
        if (error)
            *error = failure;
        return false;
    }
    emit changed(status_);
    return true;
}

void CaptureRecorder::stop()
{
    if (fd_ < 0)
        return;
    close_file();
    status_.running = false;
    emit changed(status_);
}

void CaptureRecorder::close_file()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void CaptureRecorder::record(const TranscriptEntries &entries)
{
    if (fd_ < 0)
        return;
    QByteArray lines;
    for (const TranscriptEntry &entry : entries)
        lines += capture_line(entry);
    QString failure;
    if (!write_all(lines, failure)) {
        // A capture that cannot be written stops; nothing else is lost.
        status_.failure = failure;
        // The reason is stored first, as stop() emits the status.
        stop();
        return;
    }
    emit changed(status_);
}

// One write may take only part: if it takes 60 of 100 bytes, the loop goes on with the last 40.
// After a failure, what was already written stays in the file and in status_.bytes.
bool CaptureRecorder::write_all(const QByteArray &bytes, QString &failure)
{
    const char *next = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, next, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failure = reason(written < 0 ? errno : EIO);
            return false;
        }
        next += written;
        left -= written;
        status_.bytes += written;
    }
    return true;
}

} // namespace tandrel
