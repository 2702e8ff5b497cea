#pragma once
// JACK orders the process callbacks of a cycle through its server (shared memory and futexes,
// partly in another process), so a client reading a port buffer that another client of ours wrote
// earlier in the cycle is ordered, but ThreadSanitizer cannot see it. Every JACK process callback
// opens a `JackCycleScope`, which tells ThreadSanitizer about that order and is nothing otherwise.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

struct JackCycleScope {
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
