#pragma once
// Flushes subnormal floats to zero for the scope's lifetime and restores the caller's mode after:
// a decaying filter or reverb tail otherwise slows to subnormal arithmetic for minutes.
// Render entry points (the engine's render cycle, a unit's render block) open one.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace platform::dsp {

// Whether a scope on this thread has set the mode: nested scopes (a unit inside the engine's
// cycle) then touch no control register, whose reads and writes stall the pipeline.
constinit inline thread_local bool flushingDenormals = false;

class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() noexcept {
        if (flushingDenormals) return;
        outermost_ = true;
        flushingDenormals = true;
#if defined(__x86_64__) || defined(__i386__)
        saved_ = _mm_getcsr();
        changed_ = (saved_ & 0x8040u) != 0x8040u;
        if (changed_) _mm_setcsr(uint32_t(saved_) | 0x8040u);  // flush-to-zero and denormals-are-zero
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
        flushingDenormals = false;
        if (!changed_) return;
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(uint32_t(saved_));
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    uint64_t saved_ = 0;
    bool changed_ = false;
    bool outermost_ = false;
};

}  // namespace platform::dsp
