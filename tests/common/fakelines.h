#pragma once

// What the platform says of serial ports, played by the test: the ports it lists
// (ListedPorts), and a port's control lines: while a FakeLinesScope lives, every
// port opened in this process has its lines, its break and its rate read back from a FakeLines
// (its data still goes through the real descriptor, a pseudo-terminal's). The test sets what
// the device drives (CTS, DSR, DCD, RI) and reads what was done to DTR, RTS and the break, in
// order, with when.

#include "ptypair.h"

#include "tessary/error.h"
#include "tessary/portidentity.h"
#include "tessary/serialcontrol.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fakelines {

class FakeLines final {
public:
    // One thing done to the port: "DTR on", "RTS off", "break on", "break off", and when it
    // began (see now_ms).
    struct Call {
        QString what;
        qint64 at_ms = 0;
    };

    // The steady clock in ms, for comparing the calls' times with others.
    static qint64 now_ms() { return ptypair::steady_ms(); }

    FakeLines()
    {
        // As Linux leaves a port it has just opened.
        lines_.dtr = true;
        lines_.rts = true;
    }

    // A port without modem lines (a pseudo-terminal, some adapters).
    void remove_lines()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        has_lines_ = false;
    }
    // The rate the driver says it set; nothing: it does not say.
    void set_baud(std::optional<int> baud)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        baud_ = baud;
    }
    // From now every call fails as on a port that has gone away.
    void fail()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        failing_ = true;
    }
    // The device drives one of its lines.
    void set(bool tessary::LineStates::*line, bool on)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.*line = on;
    }
    // Runs on the thread that does it, as each call is made (before it is recorded).
    void on_call(std::function<void(const QString &what)> hook)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    tessary::LineStates lines() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<Call> calls() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    QStringList what_was_done() const
    {
        QStringList done;
        for (const Call &call : calls())
            done << call.what;
        return done;
    }
    bool break_on() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return break_on_;
    }
    int ports_opened() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }

    // --- what the port's control calls ---------------------------------------------------
    std::optional<tessary::LineStates> read_lines()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        check();
        if (!has_lines_)
            return std::nullopt;
        return lines_;
    }
    bool set_line(tessary::ControlLine line, bool on)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        check();
        if (!has_lines_)
            return false;
        (line == tessary::ControlLine::Dtr ? lines_.dtr : lines_.rts) = on;
        record(lock,
               tessary::line_name(line) + (on ? QStringLiteral(" on") : QStringLiteral(" off")));
        return true;
    }
    bool set_break(bool on)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        check();
        if (!has_lines_)
            return false;
        break_on_ = on;
        record(lock, on ? QStringLiteral("break on") : QStringLiteral("break off"));
        return true;
    }
    std::optional<int> baud_set()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return baud_;
    }
    void opened()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++opened_;
    }

private:
    void check() const
    {
        if (failing_)
            throw tessary::SerialPortError(tessary::SerialPortError::Reason::Gone,
                                           "the port went away (fake)");
    }
    void record(std::unique_lock<std::mutex> &lock, const QString &what)
    {
        const std::function<void(const QString &)> hook = hook_;
        const qint64 at = now_ms();
        lock.unlock();
        if (hook)
            hook(what);
        lock.lock();
        calls_.push_back({what, at});
    }

    mutable std::mutex mutex_;
    tessary::LineStates lines_;
    bool has_lines_ = true;
    bool break_on_ = false;
    bool failing_ = false;
    std::optional<int> baud_;
    int opened_ = 0;
    std::vector<Call> calls_;
    std::function<void(const QString &)> hook_;
};

// A port's control, handed to the engine, on the test's FakeLines.
class FakeControl final : public tessary::SerialControl {
public:
    explicit FakeControl(std::shared_ptr<FakeLines> lines) : lines_(std::move(lines)) { }
    std::optional<tessary::LineStates> read_lines() override { return lines_->read_lines(); }
    bool set_line(tessary::ControlLine line, bool on) override
    {
        return lines_->set_line(line, on);
    }
    bool set_break(bool on) override { return lines_->set_break(on); }
    std::optional<int> baud_set() override { return lines_->baud_set(); }

private:
    const std::shared_ptr<FakeLines> lines_;
};

// While it lives, the ports opened are controlled through lines.
class FakeLinesScope final {
public:
    explicit FakeLinesScope(std::shared_ptr<FakeLines> lines = std::make_shared<FakeLines>())
        : lines_(std::move(lines))
    {
        const std::shared_ptr<FakeLines> shared = lines_;
        tessary::set_serial_control_factory([shared](int, const QString &) {
            shared->opened();
            return std::make_unique<FakeControl>(shared);
        });
    }
    ~FakeLinesScope() { tessary::set_serial_control_factory(nullptr); }
    FakeLinesScope(const FakeLinesScope &) = delete;
    FakeLinesScope &operator=(const FakeLinesScope &) = delete;

    FakeLines &lines() const { return *lines_; }

private:
    std::shared_ptr<FakeLines> lines_;
};

// While it lives, the platform lists these ports.
class ListedPorts final {
public:
    explicit ListedPorts(std::vector<tessary::PortIdentity> ports)
    {
        tessary::set_port_lister([ports] { return ports; });
    }
    ~ListedPorts() { tessary::set_port_lister(nullptr); }
    ListedPorts(const ListedPorts &) = delete;
    ListedPorts &operator=(const ListedPorts &) = delete;
};

// The gap in ms between the n-th call that did first and the next one that did second.
inline std::optional<qint64> gap_ms(const std::vector<FakeLines::Call> &calls, const QString &first,
                                    const QString &second)
{
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].what != first)
            continue;
        for (size_t j = i + 1; j < calls.size(); ++j)
            if (calls[j].what == second)
                return calls[j].at_ms - calls[i].at_ms;
    }
    return std::nullopt;
}

} // namespace fakelines
