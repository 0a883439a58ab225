#include "tessary/serialport.h"

#include "tessary/error.h"
#include "tessary/portpath.h"
#include "tessary/serialcontrol.h"
#include "tessary/threadsync.h"

#include <QFileInfo>
#include <QRunnable>
#include <QSerialPort>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessary {

namespace {

using Reason = SerialPortError::Reason;

// The ports this process is closing on other threads (their system locations), so that a
// Connect right after a Disconnect of the same port waits for its close instead of finding it
// in use.
std::mutex g_closing_mutex;
std::condition_variable g_closing_changed;
std::multiset<QString> g_closing;

void wait_until_closed_here(const QString &location)
{
    std::unique_lock<std::mutex> lock(g_closing_mutex);
    g_closing_changed.wait_for(lock, SerialPort::DRAIN_LIMIT + std::chrono::seconds(1),
                               [&location] { return g_closing.count(location) == 0; });
}

QSerialPort::Parity qt_parity(SerialSettings::Parity parity)
{
    switch (parity) {
    case SerialSettings::Parity::None:
        break;
    case SerialSettings::Parity::Even:
        return QSerialPort::EvenParity;
    case SerialSettings::Parity::Odd:
        return QSerialPort::OddParity;
    case SerialSettings::Parity::Space:
        return QSerialPort::SpaceParity;
    case SerialSettings::Parity::Mark:
        return QSerialPort::MarkParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::FlowControl qt_flow(SerialSettings::Flow flow)
{
    switch (flow) {
    case SerialSettings::Flow::None:
        break;
    case SerialSettings::Flow::RtsCts:
        return QSerialPort::HardwareControl;
    case SerialSettings::Flow::XonXoff:
        return QSerialPort::SoftwareControl;
    }
    return QSerialPort::NoFlowControl;
}

std::string platform_words(int error_number)
{
    char buffer[256];
    // GNU strerror_r returns the message, possibly not in buffer.
    return strerror_r(error_number, buffer, sizeof buffer);
}

// The group that may open the port (on Debian and most others "dialout").
std::string port_group(const QByteArray &path)
{
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0)
        return "dialout";
    std::vector<char> buffer(16384);
    group entry = {};
    group *found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "dialout";
    return found->gr_name;
}

// QSerialPort words a lock held by someone else as a permission error: told apart from a
// port this user may not open.
bool may_open(const QByteArray &path)
{
    return ::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES;
}

[[noreturn]] void raise_open_failure(const QSerialPort &port, const QString &location)
{
    const QByteArray path = location.toLocal8Bit();
    const std::string why = port.errorString().toStdString();
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        throw SerialPortError(Reason::NotFound, "no such port");
    case QSerialPort::PermissionError:
        if (!may_open(path)) {
            const std::string group = port_group(path);
            throw SerialPortError(Reason::NotPermitted,
                                  "permission denied: only the group " + group
                                      + " may open it (add this user to it: sudo usermod -aG "
                                      + group + " $USER, then log in again)");
        }
        throw SerialPortError(Reason::InUse,
                              "the port is in use: another program (or connection) has it open");
    case QSerialPort::UnsupportedOperationError:
        throw SerialPortError(Reason::NotSupported,
                              "not a serial port, or one that does not take these settings (" + why
                                  + ")");
    default:
        break;
    }
    throw SerialPortError(Reason::Other, why);
}

// What QSerialPort would word as a lock held by someone else ("in use"): a path it cannot
// name a lock file after, and no port at all.
void check_before_opening(const QString &location)
{
    if (!QFileInfo::exists(location))
        throw SerialPortError(Reason::NotFound, "no such port");
    if (!lock_file_name_fits(location))
        throw SerialPortError(Reason::PathTooLong,
                              "its path is too long to lock the port: the lock file's name would "
                              "have "
                                  + std::to_string(lock_file_name(location).toLocal8Bit().size())
                                  + " characters, at most " + std::to_string(MAX_FILE_NAME)
                                  + " are allowed");
}

// Held exclusively: a second opening fails even under another name (QSerialPort asks for this
// too; said here so that it holds whatever it does).
void hold_exclusively(int fd) { ::ioctl(fd, TIOCEXCL); }

// Qt reads with VMIN 0, where a read that finds nothing returns 0 just as one of a port that
// hung up does; with 1 it fails with EAGAIN instead, and 0 means the port has gone.
void zero_only_at_hang_up(int fd)
{
    termios settings = {};
    if (::tcgetattr(fd, &settings) != 0)
        return;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &settings);
}

// How long one character takes on the wire.
std::chrono::microseconds character_time(const SerialSettings &settings)
{
    const int bits = 1 + settings.data_bits
        + (settings.parity == SerialSettings::Parity::None ? 0 : 1) + settings.stop_bits;
    return std::chrono::microseconds(1000000LL * bits / std::max(1, settings.baud));
}

} // namespace

SerialPort::SerialPort(const SerialSettings &settings)
    : settings_(settings),
      location_(resolved_port_path(settings.port)),
      port_(std::make_unique<QSerialPort>(location_))
{
    check_before_opening(location_);
    wait_until_closed_here(location_);
    port_->setBaudRate(settings.baud);
    port_->setDataBits(QSerialPort::DataBits(settings.data_bits));
    port_->setParity(qt_parity(settings.parity));
    port_->setStopBits(settings.stop_bits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_->setFlowControl(qt_flow(settings.flow));
    if (!port_->open(QIODevice::ReadWrite))
        raise_open_failure(*port_, location_);
    // From now on read and written on its descriptor alone: without a thread, its read
    // notifier never fires, so it never takes bytes meant for the receive worker.
    port_->moveToThread(nullptr);
    fd_ = int(port_->handle());
    hold_exclusively(fd_);
    zero_only_at_hang_up(fd_);
    control_ = control_for(fd_, location_);
    set_lines_at_open();
    opened_.baud_asked = settings_.baud;
    opened_.baud_set = control_->baud_set();
    try {
        const std::optional<LineStates> lines = control_->read_lines();
        opened_.has_lines = lines.has_value();
        opened_.lines = lines.value_or(LineStates());
    } catch (const SerialPortError &) {
        // Gone already: the receive worker tells so at once.
    }
    opened_.identity = identify_port(location_);
}

SerialPort::~SerialPort()
{
    if (!gone())
        drain();
    port_->close();
    if (closing_elsewhere_.load()) {
        const std::lock_guard<std::mutex> lock(g_closing_mutex);
        g_closing.erase(g_closing.find(location_));
        g_closing_changed.notify_all();
    }
}

void SerialPort::closes_elsewhere()
{
    if (closing_elsewhere_.exchange(true))
        return;
    const std::lock_guard<std::mutex> lock(g_closing_mutex);
    g_closing.insert(location_);
}

SerialPort::Output SerialPort::wait_for_output(std::chrono::milliseconds limit,
                                               const WakeEvent *cancel) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point moved = start;
    int before = -1;
    for (;;) {
        const std::optional<int> unsent = unsent_bytes();
        if (!unsent)
            return Output::Gone;
        const int queued = *unsent;
        if (queued <= 0)
            return Output::Sent;
        const Clock::time_point now = Clock::now();
        if (before < 0 || queued < before)
            moved = now;
        before = queued;
        if (now - moved >= DRAIN_STALL_LIMIT)
            return Output::Stalled;
        if (now - start >= limit)
            return Output::TooLong;
        constexpr std::chrono::milliseconds LOOK_EVERY{5};
        if (cancel ? cancel->wait(LOOK_EVERY) : (std::this_thread::sleep_for(LOOK_EVERY), false))
            return Output::Cancelled;
    }
}

void SerialPort::drain() const
{
    switch (wait_for_output(DRAIN_LIMIT, nullptr)) {
    case Output::Sent:
        break;
    case Output::Stalled:
    case Output::TooLong:
        // Held back (flow control) or too slow: the rest is dropped, so that closing does not
        // wait for it.
        ::tcflush(fd_, TCOFLUSH);
        return;
    case Output::Cancelled:
    case Output::Gone:
        return;
    }
    // The driver's buffer is empty; the device's own may still hold a few characters, which
    // restoring the port's settings on close would garble.
    std::this_thread::sleep_for(std::min<std::chrono::microseconds>(
        character_time(settings_) * 64, std::chrono::milliseconds(100)));
}

void SerialPort::set_lines_at_open()
{
    using Line = SerialSettings::LineAtOpen;
    const auto set = [this](ControlLine line, Line at_open) {
        if (at_open == Line::AsDriver)
            return;
        try {
            control_->set_line(line, at_open == Line::On);
        } catch (const SerialPortError &) {
            // Gone already: the receive worker tells so at once.
        }
    };
    set(ControlLine::Dtr, settings_.dtr);
    if (settings_.flow != SerialSettings::Flow::RtsCts)
        set(ControlLine::Rts, settings_.rts);
}

std::optional<LineStates> SerialPort::read_lines() { return control_->read_lines(); }

ControlOutcome SerialPort::apply(const LineAction &action, const WakeEvent *cancel)
{
    if (gone())
        return ControlOutcome::Gone;
    if (action.kind != LineAction::Kind::Break && action.line == ControlLine::Rts
        && settings_.flow == SerialSettings::Flow::RtsCts)
        return ControlOutcome::DriverDrives;
    // A line changed after a send changes after its bytes, as the device would expect; output
    // held back for good (flow control) does not hold the change back.
    const Output output = wait_for_output(DRAIN_LIMIT, cancel);
    if (output == Output::Cancelled)
        return ControlOutcome::Cancelled;
    if (output == Output::Sent)
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(
            character_time(settings_) * 2, std::chrono::milliseconds(10)));
    try {
        switch (action.kind) {
        case LineAction::Kind::Set:
            return control_->set_line(action.line, action.on) ? ControlOutcome::Done
                                                              : ControlOutcome::NoLines;
        case LineAction::Kind::Pulse:
            return pulse(action.line, action.length, cancel);
        case LineAction::Kind::Break:
            break;
        }
        return hold_break(action.length, cancel);
    } catch (const SerialPortError &) {
        return ControlOutcome::Gone;
    }
}

ControlOutcome SerialPort::pulse(ControlLine line, std::chrono::milliseconds length,
                                 const WakeEvent *cancel)
{
    const std::optional<LineStates> lines = control_->read_lines();
    if (!lines)
        return ControlOutcome::NoLines;
    const bool was = lines->line(line);
    if (!control_->set_line(line, !was))
        return ControlOutcome::NoLines;
    const bool cancelled =
        cancel ? cancel->wait(length) : (std::this_thread::sleep_for(length), false);
    control_->set_line(line, was);
    return cancelled ? ControlOutcome::Cancelled : ControlOutcome::Done;
}

ControlOutcome SerialPort::hold_break(std::chrono::milliseconds length, const WakeEvent *cancel)
{
    if (!control_->set_break(true))
        return ControlOutcome::NoLines;
    const bool cancelled =
        cancel ? cancel->wait(length) : (std::this_thread::sleep_for(length), false);
    control_->set_break(false);
    return cancelled ? ControlOutcome::Cancelled : ControlOutcome::Done;
}

std::optional<int> SerialPort::read_now(QByteArray &buffer, int max_bytes)
{
    const int had = buffer.size();
    buffer.resize(had + max_bytes);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data() + had, size_t(max_bytes));
        if (got > 0) {
            buffer.resize(had + int(got));
            return int(got);
        }
        const int error_number = got < 0 ? errno : 0;
        if (error_number == EINTR)
            continue;
        buffer.resize(had);
        if (error_number == EAGAIN || error_number == EWOULDBLOCK)
            return std::nullopt;
        if (got == 0)
            raise_gone("hung up");
        raise_gone(error_number);
    }
}

WriteEnd SerialPort::write_all(const QByteArray &data, qsizetype &sent, const WakeEvent *cancel,
                               std::chrono::nanoseconds stall_limit)
{
    return tessary::write_all(
        fd_, data.size(), sent, cancel, stall_limit,
        [&](qsizetype offset) -> qsizetype {
            const ssize_t taken =
                ::write(fd_, data.constData() + offset, size_t(data.size() - offset));
            return taken >= 0 ? qsizetype(taken) : -qsizetype(errno);
        },
        [this](int error_number) { raise_gone(error_number); },
        [this] {
            if (gone())
                raise_gone("gone");
        },
        [this]() -> std::optional<qsizetype> { return unsent_bytes(); });
}

std::optional<int> SerialPort::unsent_bytes() const
{
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0)
        return std::nullopt;
    return queued;
}

void SerialPort::raise_gone(int error_number) { raise_gone(platform_words(error_number).c_str()); }

void SerialPort::raise_gone(const char *why)
{
    gone_.store(true);
    throw SerialPortError(Reason::Gone, std::string("the port went away (") + why + ")");
}

void close_elsewhere(std::shared_ptr<SerialPort> port)
{
    if (!port)
        return;
    struct Close final : QRunnable {
        explicit Close(std::shared_ptr<SerialPort> held) : port(std::move(held)) { }
        void run() override
        {
            observe_hand_over(this);
            port.reset();
        }
        std::shared_ptr<SerialPort> port;
    };
    port->closes_elsewhere();
    auto *close = new Close(std::move(port));
    announce_hand_over(close);
    QThreadPool::globalInstance()->start(close);
}

} // namespace tessary
