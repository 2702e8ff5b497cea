#pragma once
// A fixed set of callbacks that the render thread may call without locking or allocating.
// Adding and removing happen off the render thread; removal waits until no call is in flight.
// With no observer installed a call costs one load: no slot is scanned.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

template <typename Fn, size_t Capacity = 32>
class ObserverList {
public:
    using Token = uint64_t;  // 0 is never a valid token

    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;
    ~ObserverList() {
        for (auto& slot : slots_) delete slot.fn.load();
    }

    // Returns 0 when every slot is taken.
    Token add(Fn fn) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < Capacity; ++i) {
            Slot& slot = slots_[i];
            if (slot.fn.load(std::memory_order_relaxed) == nullptr) {
                Token token = (nextSerial_++ << 8) | (i + 1);
                slot.token.store(token, std::memory_order_relaxed);
                slot.fn.store(new Fn(std::move(fn)), std::memory_order_release);
                count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
                return token;
            }
        }
        return 0;
    }

    bool remove(Token token) {
        if (token == 0) return false;
        size_t index = (token & 0xFF) - 1;
        if (index >= Capacity) return false;
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[index];
        if (slot.token.load(std::memory_order_relaxed) != token) return false;
        // seq_cst here and in forEach: a caller either sees the cleared slot or is seen in inUse.
        Fn* fn = slot.fn.exchange(nullptr, std::memory_order_seq_cst);
        slot.token.store(0, std::memory_order_relaxed);
        if (fn) count_.store(count_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        while (slot.inUse.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        delete fn;
        return fn != nullptr;
    }

    // Calls every observer except the one whose token is `skip`.
    template <typename... Args>
    [[gnu::always_inline]] void forEach(Token skip, Args&&... args) const noexcept {
        // A caller that misses an observer being added is one that started before add() returned.
        if (count_.load(std::memory_order_acquire) == 0) return;
        callEach(skip, args...);
    }

    bool empty() const noexcept { return count_.load(std::memory_order_acquire) == 0; }

private:
    template <typename... Args>
    [[gnu::noinline]] void callEach(Token skip, Args&... args) const noexcept {
        for (auto& slot : slots_) {
            if (slot.fn.load(std::memory_order_relaxed) == nullptr) continue;
            slot.inUse.fetch_add(1, std::memory_order_seq_cst);
            Fn* fn = slot.fn.load(std::memory_order_seq_cst);
            if (fn && (skip == 0 || slot.token.load(std::memory_order_relaxed) != skip)) (*fn)(args...);
            slot.inUse.fetch_sub(1, std::memory_order_release);
        }
    }

    struct Slot {
        std::atomic<Fn*> fn{nullptr};
        std::atomic<Token> token{0};
        mutable std::atomic<int> inUse{0};
    };
    // Installed observers; written under the mutex. First, so a call with none reads one cache line.
    std::atomic<uint32_t> count_{0};
    std::array<Slot, Capacity> slots_;
    std::mutex mutex_;
    uint64_t nextSerial_ = 1;
};

}  // namespace platform
