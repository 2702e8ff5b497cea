#pragma once
// Tells the control side whether the render thread is inside a cycle, and which, without a locked
// instruction on the render thread: it publishes its state with plain stores, and the control side
// pays for the ordering with a process-wide memory barrier (membarrier) after it swaps a plan.
// Where the kernel offers no expedited barrier, both sides fall back to full fences.
#include <atomic>
#include <cstdint>

namespace platform {

class RenderEpoch {
public:
    RenderEpoch() noexcept;

    // Render thread, one renderer at a time; call enter() before reading what the control side
    // may retire, leave() once the cycle no longer touches it.
    void enter() noexcept {
        ++count_;
        state_.store(count_ << 1 | 1, std::memory_order_relaxed);
        // Orders the store above before the caller's next loads: a compiler barrier when the
        // control side sends the process-wide barrier, a full fence otherwise.
        if (expedited_) std::atomic_signal_fence(std::memory_order_seq_cst);
        else std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    void leave() noexcept { state_.store(count_ << 1, std::memory_order_release); }

    // Control side, after making something unreachable for cycles that start from now on: the
    // cycle that may still hold it, or 0 when none does.
    uint64_t retire() const noexcept;
    // True once the cycle `retire()` answered has ended.
    bool passed(uint64_t cycle) const noexcept { return cycle == 0 || state_.load(std::memory_order_acquire) != cycle; }
    // Waits for it (never call with a lock the render thread could need).
    void wait(uint64_t cycle) const noexcept;

private:
    std::atomic<uint64_t> state_{0};
    uint64_t count_ = 0;  // the renderer's own
    bool expedited_ = false;
};

}  // namespace platform
