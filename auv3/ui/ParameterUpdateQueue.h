#pragma once
// Parameter changes on their way from any thread (the render thread among them) to the main
// thread: a fixed ring of (address, value) pairs that pushing never allocates or locks. A push
// into a full ring is dropped and remembered, so the reader refreshes everything instead.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/units/Parameter.h"

namespace tessaly {

class ParameterUpdateQueue {
public:
    static constexpr size_t kCapacity = 1024;  // a power of two

    struct Update {
        platform::AUParameterAddress address = 0;
        platform::AUValue value = 0;
    };

    ParameterUpdateQueue() {
        for (size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    // Any thread; false when the ring was full.
    bool push(platform::AUParameterAddress address, platform::AUValue value) noexcept {
        size_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & (kCapacity - 1)];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff = intptr_t(seq) - intptr_t(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.update = {address, value};
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                overflowed_.store(true, std::memory_order_release);
                return false;
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // One reader (the main thread).
    bool pop(Update& out) noexcept {
        Cell& cell = cells_[head_ & (kCapacity - 1)];
        const size_t seq = cell.sequence.load(std::memory_order_acquire);
        if (intptr_t(seq) - intptr_t(head_ + 1) < 0) return false;
        out = cell.update;
        cell.sequence.store(head_ + kCapacity, std::memory_order_release);
        ++head_;
        return true;
    }

    // True once after pushes were dropped.
    bool takeOverflow() noexcept { return overflowed_.exchange(false, std::memory_order_acq_rel); }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        Update update;
    };
    std::array<Cell, kCapacity> cells_;
    alignas(64) std::atomic<size_t> tail_{0};
    alignas(64) size_t head_ = 0;
    std::atomic<bool> overflowed_{false};
};

}  // namespace tessaly
