// Dies the way its argument names, after installing the failure and crash reports as the
// program does (the report goes two directories above the working directory). Driven by
// tst_crashreport; linked so that the chain of calls names its functions.

#include "shell/crashreport.h"
#include "shell/failurereport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Kept out of line and named, so that the report's chain of calls can be checked for them.
// The undefined-behaviour checker would stop a null store before it faults.
__attribute__((noinline, no_sanitize_undefined)) void crash_by_null_write()
{
    volatile int *volatile nowhere = nullptr; // the compiler cannot know it is null
    *nowhere = 1;
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int crash_by_recursion(int depth)
{
    volatile char room[512];
    room[0] = static_cast<char>(depth);
    return crash_by_recursion(depth + 1) + room[0];
}

__attribute__((noinline)) void crash_by_trap() { __builtin_trap(); }

__attribute__((noinline)) void crash_by_signal(int number) { std::raise(number); }

// Called through a pointer, so that the call's return address stays in this function.
__attribute__((noinline)) void crash_by_abort()
{
    void (*volatile stop)() = &std::abort;
    stop();
}

[[noreturn]] __attribute__((noinline)) void crash_by_unhandled_failure()
{
    throw std::runtime_error("nobody catches this");
}

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    tandrel::install_failure_report(nullptr);
    tandrel::install_crash_report(tandrel::report_file_path());
    const char *kind = argv[1];
    if (!std::strcmp(kind, "segv"))
        crash_by_null_write();
    else if (!std::strcmp(kind, "stack"))
        return crash_by_recursion(0);
    else if (!std::strcmp(kind, "ill"))
        crash_by_trap();
    else if (!std::strcmp(kind, "bus"))
        crash_by_signal(SIGBUS);
    else if (!std::strcmp(kind, "fpe"))
        crash_by_signal(SIGFPE);
    else if (!std::strcmp(kind, "abort"))
        crash_by_abort();
    else if (!std::strcmp(kind, "terminate"))
        crash_by_unhandled_failure();
    return 3;
}
