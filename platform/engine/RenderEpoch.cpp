#include "platform/engine/RenderEpoch.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace platform {

namespace {

long membarrier(int command) noexcept { return syscall(__NR_membarrier, command, 0, 0); }

// Registers the process once for expedited barriers; false when the kernel has none.
bool expeditedBarriers() noexcept {
    static const bool available = [] {
        long commands = membarrier(MEMBARRIER_CMD_QUERY);
        if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
        return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    }();
    return available;
}

}  // namespace

RenderEpoch::RenderEpoch() noexcept : expedited_(expeditedBarriers()) {}

uint64_t RenderEpoch::retire() const noexcept {
    // Every thread of the process runs a full barrier: a renderer whose read of the old state
    // came before it has its "inside" store visible now, and one that reads later sees the new state.
    if (!expedited_ || membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint64_t state = state_.load(std::memory_order_acquire);
    return state & 1 ? state : 0;
}

void RenderEpoch::wait(uint64_t cycle) const noexcept {
    while (!passed(cycle)) std::this_thread::yield();
}

}  // namespace platform
