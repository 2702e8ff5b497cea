#pragma once
// Scopes every JACK callback of ours opens first.
//
// libjack runs a client's process and notification threads with asynchronous cancellation and
// cancels them when the client is deactivated or closed, or loses its server. A cancel landing
// in our code would end it at any instruction: inside a lock (ours, malloc's, the C library's
// locale lock, each then held for good) or inside a noexcept render (which ends the process).
// `JackCallbackScope` holds cancellation off while the callback runs; a cancel that came
// meanwhile is acted on as the scope closes, from the callback's own frame, where nothing of
// ours is held. So the callbacks themselves are not noexcept: the unwinding passes through them.
//
// JACK orders the process callbacks of a cycle through its server (shared memory and futexes,
// partly in another process), so a client reading a port buffer that another client of ours wrote
// earlier in the cycle is ordered, but ThreadSanitizer cannot see it. Every JACK process callback
// opens a `JackCycleScope`, which tells ThreadSanitizer about that order and holds cancellation
// off as above.
#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

class JackCallbackScope {
public:
    JackCallbackScope() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    // May end the thread (a cancel that came while the callback ran), hence not noexcept.
    ~JackCallbackScope() noexcept(false) { pthread_setcancelstate(previous_, nullptr); }
    JackCallbackScope(const JackCallbackScope&) = delete;
    JackCallbackScope& operator=(const JackCallbackScope&) = delete;

private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

struct JackCycleScope {
    JackCallbackScope uncancelled;  // first in, last out
#if defined(__SANITIZE_THREAD__)
    JackCycleScope() noexcept { __tsan_acquire(&token()); }
    ~JackCycleScope() { __tsan_release(&token()); }

private:
    static int& token() noexcept {
        static int order = 0;
        return order;
    }
#else
    JackCycleScope() noexcept {}  // user-provided: a scope variable is not "unused"
#endif
};

}  // namespace platform
