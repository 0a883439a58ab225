#pragma once

// A serial device on a wire, played by the test: two pseudo-terminals joined by socat (started
// in a scratch folder, waited for until both ends are there, killed at the end). The program
// under test opens port(); the test plays the device on device(), with bounded reads and
// writes, or leaves that to a PingPongDevice on a thread of its own.

#include "tessary/wakeevent.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ptypair {

class PtyPair final {
public:
    static constexpr int START_LIMIT_MS = 5000;

    PtyPair()
    {
        if (!dir_.isValid())
            return;
        const auto end = [](const QString &link) {
            return QStringLiteral("pty,raw,echo=0,link=") + link;
        };
        socat_.start(QStringLiteral("socat"),
                     {QStringLiteral("-d"), QStringLiteral("-d"), end(port()), end(device())});
        if (!socat_.waitForStarted(START_LIMIT_MS))
            return;
        QDeadlineTimer deadline(START_LIMIT_MS);
        while (!(QFileInfo::exists(port()) && QFileInfo::exists(device()))
               && socat_.state() == QProcess::Running && !deadline.hasExpired())
            QThread::msleep(5);
        ok_ = QFileInfo::exists(port()) && QFileInfo::exists(device());
    }
    ~PtyPair() { kill(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // Both ends are there.
    bool ok() const { return ok_; }
    // What socat said (for a failed check).
    QString log() { return QString::fromUtf8(socat_.readAllStandardError()); }
    // The end the program under test opens as its serial port.
    QString port() const { return dir_.filePath(QStringLiteral("port")); }
    // The end the device is played on.
    QString device() const { return dir_.filePath(QStringLiteral("device")); }
    // The far end goes away at once, as a USB adapter pulled: both pseudo-terminals close.
    void kill()
    {
        if (socat_.state() == QProcess::NotRunning)
            return;
        socat_.kill();
        socat_.waitForFinished(START_LIMIT_MS);
    }

private:
    QTemporaryDir dir_;
    QProcess socat_;
    bool ok_ = false;
};

// The device's end, opened raw: writes and reads, each bounded in time.
class DeviceEnd final {
public:
    explicit DeviceEnd(const QString &path)
        : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~DeviceEnd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DeviceEnd(const DeviceEnd &) = delete;
    DeviceEnd &operator=(const DeviceEnd &) = delete;

    bool ok() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }

    // Every byte, or false once limit_ms passed.
    bool write(const QByteArray &bytes, int limit_ms = 5000)
    {
        QDeadlineTimer deadline(limit_ms);
        int done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += int(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (deadline.hasExpired())
                return false;
            pollfd ready{fd_, POLLOUT, 0};
            ::poll(&ready, 1, 10);
        }
        return true;
    }

    // What comes until enough(what came) holds or limit_ms passes.
    QByteArray read_until(const std::function<bool(const QByteArray &)> &enough,
                          int limit_ms = 5000)
    {
        QByteArray got;
        QDeadlineTimer deadline(limit_ms);
        while (!enough(got) && !deadline.hasExpired()) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 10) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0)
                got.append(buffer, int(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        return got;
    }
    QByteArray read_bytes(int count, int limit_ms = 5000)
    {
        return read_until([count](const QByteArray &got) { return got.size() >= count; }, limit_ms);
    }

private:
    const int fd_;
};

// A device that answers every line "PING n" with "PONG n", with the line's own ending, on a
// thread of its own; it stops when told, after most answers, or after limit_ms.
class PingPongDevice final {
public:
    explicit PingPongDevice(const QString &path, int most = 100, int limit_ms = 20000) : end_(path)
    {
        if (!end_.ok())
            return;
        thread_ = std::thread([this, most, limit_ms] { play(most, limit_ms); });
    }
    ~PingPongDevice() { stop(); }
    PingPongDevice(const PingPongDevice &) = delete;
    PingPongDevice &operator=(const PingPongDevice &) = delete;

    bool ok() const { return end_.ok(); }
    int answered() const { return answered_.load(); }
    void stop()
    {
        stop_.signal();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void play(int most, int limit_ms)
    {
        QDeadlineTimer deadline(limit_ms);
        QByteArray pending;
        while (answered_.load() < most && !deadline.hasExpired()) {
            pollfd ready[2] = {{end_.descriptor(), POLLIN, 0}, {stop_.descriptor(), POLLIN, 0}};
            if (::poll(ready, 2, 50) <= 0)
                continue;
            if (ready[1].revents)
                return;
            char buffer[1024];
            const ssize_t n = ::read(end_.descriptor(), buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return; // the port's side went away
            if (n > 0)
                pending.append(buffer, int(n));
            for (int at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
                QByteArray line = pending.left(at + 1);
                pending.remove(0, at + 1);
                if (!line.startsWith("PING "))
                    continue;
                line.replace(0, 4, "PONG");
                if (!end_.write(line, 1000))
                    return;
                ++answered_;
            }
        }
    }

    DeviceEnd end_;
    tessary::WakeEvent stop_;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// The steady clock in ms: for comparing when things happened across the test's threads.
inline qint64 steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the device end receives, with when each piece came (steady_ms), read on a
// thread of its own.
class TimedDevice final {
public:
    explicit TimedDevice(const QString &path) : end_(path)
    {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const QByteArray got =
                    end_.read_until([](const QByteArray &b) { return !b.isEmpty(); }, 20);
                if (got.isEmpty())
                    continue;
                const std::lock_guard<std::mutex> lock(mutex_);
                bytes_ += got;
                arrivals_.push_back({bytes_.size(), steady_ms()});
            }
        });
    }
    ~TimedDevice()
    {
        stop_.store(true);
        thread_.join();
    }
    QByteArray bytes() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    // When the device had received text whole (ends at its first occurrence).
    std::optional<qint64> arrival_of(const QByteArray &text) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const int at = bytes_.indexOf(text);
        if (at < 0)
            return std::nullopt;
        for (const auto &[size, time] : arrivals_)
            if (size >= at + text.size())
                return time;
        return std::nullopt;
    }

private:
    DeviceEnd end_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    QByteArray bytes_;
    std::vector<std::pair<int, qint64>> arrivals_;
    std::thread thread_;
};

} // namespace ptypair
