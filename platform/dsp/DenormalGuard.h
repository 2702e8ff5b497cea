#pragma once
// Flushes subnormal floats to zero for the scope's lifetime and restores the caller's mode after:
// a decaying filter or reverb tail otherwise slows to subnormal arithmetic for minutes.
// Render entry points (the engine's render cycle, a unit's render block) open one.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace platform::dsp {

struct FlushState {
    // Whether a scope on this thread has set the mode: nested scopes (a unit inside the engine's
    // cycle) then touch no control register, whose reads and writes stall the pipeline.
    bool active = false;
    // x86: the control bits (rounding, exception masks, flush modes; not the sticky status flags)
    // the last outermost scope on this thread found, the guess the next one writes at once.
    uint32_t lastCallerMode = 0x1f80;  // the power-on default
};
constinit inline thread_local FlushState flushState;

// Whether this thread is inside a scope (for tests and checks).
inline bool flushingDenormals() noexcept { return flushState.active; }

class ScopedFlushDenormals {
public:
    // x86: reading the mode waits for the floating-point work in flight (about 7 ns a read on the
    // development machine), and a write that depends on the read waits with it, as does every
    // floating-point instruction after the write. So the scope writes the mode it expects (the
    // caller's mode as it found it last time, flushing) without waiting for the read, and writes
    // again only when the read shows the caller's mode changed: the processor runs on past that
    // check, which it predicts, and replays what follows in the rare case it mispredicts. Every
    // floating-point instruction in the scope sees the caller's mode with flushing either way:
    // the writes come before them in program order.
    ScopedFlushDenormals() noexcept {
        FlushState& state = flushState;
        if (state.active) return;
        outermost_ = true;
        state.active = true;
#if defined(__x86_64__) || defined(__i386__)
        constexpr uint32_t kFlush = 0x8040u;   // flush-to-zero and denormals-are-zero
        constexpr uint32_t kStatus = 0x003fu;  // the sticky exception flags
        const uint32_t guess = state.lastCallerMode;
        saved_ = _mm_getcsr();
        changed_ = (guess & kFlush) != kFlush;
        if (changed_) _mm_setcsr(guess | kFlush);
        if ((saved_ & ~kStatus) != guess) [[unlikely]] {
            state.lastCallerMode = saved_ & ~kStatus;
            changed_ = (saved_ & kFlush) != kFlush;
            _mm_setcsr(saved_ | kFlush);
        }
#elif defined(__aarch64__)
        uint64_t fpcr;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        saved_ = fpcr;
        changed_ = !(fpcr & (uint64_t(1) << 24));
        if (changed_) __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | (uint64_t(1) << 24)));
#endif
    }
    ~ScopedFlushDenormals() {
        if (!outermost_) return;
        flushState.active = false;
        if (!changed_) return;
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(saved_);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    uint32_t saved_ = 0;
#else
    uint64_t saved_ = 0;
#endif
    bool changed_ = false;
    bool outermost_ = false;
};

}  // namespace platform::dsp
