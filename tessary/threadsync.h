#pragma once

// QThread::wait() synchronises inside Qt, where ThreadSanitizer cannot see it. A thread
// announces the end of its run() and the waiter observes it after wait(), so the sanitizer
// knows that everything the thread did happens before the waiter goes on (for example,
// before the thread object is destroyed). Without the sanitizer these compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define TESSARY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARY_TSAN 1
#endif
#endif
#ifdef TESSARY_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#include <mutex>

namespace tessary {

inline void announce_run_end([[maybe_unused]] const void *thread)
{
#ifdef TESSARY_TSAN
    __tsan_release(const_cast<void *>(thread));
#endif
}

inline void observe_run_end([[maybe_unused]] const void *thread)
{
#ifdef TESSARY_TSAN
    __tsan_acquire(const_cast<void *>(thread));
#endif
}

// The same for an object handed to another thread through Qt (a task given to a thread
// pool): the giver announces it before handing it over, the taker observes it first.
inline void announce_hand_over(const void *object) { announce_run_end(object); }
inline void observe_hand_over(const void *object) { observe_run_end(object); }

// A signal emitted on one thread and received on another through Qt's queue: Qt copies the
// arguments inside the emit, so an announcement made before it does not cover the copy. The
// emitter holds this lock through the emit and the receiver takes it before it reads what it
// was given; the receiver's slot cannot run before the emit has posted its event, so the lock
// orders the copy before the read where ThreadSanitizer sees it. Only for an emit on another
// thread than the receiver's: there the slot would run at once, under the lock.
class HandOverLock {
public:
    template <typename Emit>
    void emit_under(Emit &&emit_signal)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        emit_signal();
    }
    void observe() const { const std::lock_guard<std::mutex> hold(lock_); }

private:
    mutable std::mutex lock_;
};

} // namespace tessary
