#include "cli/interruptnotifier.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tandrel::cli {

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM};

// The pipe's writing end for the handler; -1 when no notifier lives.
std::atomic<int> g_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

extern "C" void on_interrupt(int signal_number)
{
    const int saved = errno;
    const int fd = g_write_end.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal_number);
        // Nothing to do when the pipe is full: enough interrupts are waiting already.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &number, 1);
    }
    errno = saved;
}

void set_handler(int signal_number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
}

} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("interrupts: no pipe for the signal handler");
    read_end_ = ends[0];
    write_end_ = ends[1];
    g_write_end.store(write_end_);
    notifier_ = std::make_unique<QSocketNotifier>(read_end_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    for (const int signal_number : HANDLED)
        set_handler(signal_number, &on_interrupt);
}

InterruptNotifier::~InterruptNotifier()
{
    for (const int signal_number : HANDLED)
        set_handler(signal_number, SIG_DFL);
    g_write_end.store(-1);
    notifier_.reset();
    ::close(read_end_);
    // The writing end stays open: a handler already running on another thread may still
    // write to it, and a closed (or reused) descriptor must never receive that byte. With its
    // reader gone, such a write fails harmlessly (SIGPIPE is ignored).
}

void InterruptNotifier::drain()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t got = ::read(read_end_, numbers, sizeof numbers);
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            emit interrupted(numbers[i]);
    }
}

} // namespace tandrel::cli
