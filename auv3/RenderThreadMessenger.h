#pragma once
// What the render thread may not do itself (print, format texts, post notifications, call
// delegates) it hands to a messenger thread through a fixed-size queue: posting never blocks,
// locks or allocates. Off the render thread the same calls run at once. The messenger sleeps
// until something is posted.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/Wakeup.h"

namespace tessaly {

// True while the calling thread is inside a conductor unit's render call.
bool isRenderThread() noexcept;

// Marks the calling thread as rendering for its lifetime (scopes nest).
class RenderThreadScope {
public:
    RenderThreadScope() noexcept;
    ~RenderThreadScope();
    RenderThreadScope(const RenderThreadScope&) = delete;
    RenderThreadScope& operator=(const RenderThreadScope&) = delete;

private:
    bool previous_;
};

// One console line of literal texts and numbers, assembled without allocating. Texts must be
// string literals (or live as long as the line). Numbers print as the system prints them:
// reals in their shortest form with at least one fraction digit ("120.0", "0.5"), integers plainly.
class DeferredLine {
public:
    static constexpr size_t kMaxParts = 10;

    DeferredLine& operator<<(const char* literal) noexcept;
    DeferredLine& operator<<(double value) noexcept;
    DeferredLine& operator<<(float value) noexcept;
    DeferredLine& operator<<(int64_t value) noexcept;
    DeferredLine& operator<<(uint64_t value) noexcept;
    DeferredLine& operator<<(int value) noexcept { return *this << int64_t(value); }
    DeferredLine& operator<<(unsigned value) noexcept { return *this << uint64_t(value); }
    DeferredLine& operator<<(long long value) noexcept { return *this << int64_t(value); }
    DeferredLine& operator<<(unsigned long long value) noexcept { return *this << uint64_t(value); }

    bool empty() const noexcept { return count_ == 0; }
    std::string text() const;

private:
    enum class Kind : uint8_t { literal, real, single, integer, natural };
    struct Part {
        Kind kind = Kind::literal;
        union {
            const char* literal;
            double real;
            float single;
            int64_t integer;
            uint64_t natural;
        };
        Part() : literal(nullptr) {}
    };
    DeferredLine& add(const Part& part) noexcept;
    std::array<Part, kMaxParts> parts_{};
    uint8_t count_ = 0;
};

// The text forms used for console lines: shortest round-trip reals with ".0" for whole values.
std::string realText(double value);
std::string realText(float value);

// Work handed from the render thread: a plain function with an object kept alive for it, a few
// numbers and a line.
struct DeferredTask {
    void (*run)(const DeferredTask& task) = nullptr;
    std::shared_ptr<const void> object;
    std::array<double, 4> numbers{};
    DeferredLine line;
};

class RenderThreadMessenger {
public:
    static constexpr size_t kCapacity = 4096;

    // The process's messenger; its thread starts on first use (which units make off the render thread).
    static RenderThreadMessenger& shared();

    RenderThreadMessenger();
    ~RenderThreadMessenger();
    RenderThreadMessenger(const RenderThreadMessenger&) = delete;
    RenderThreadMessenger& operator=(const RenderThreadMessenger&) = delete;

    // Any thread, never blocks, locks or allocates. False (and counted) when the queue is full.
    bool post(DeferredTask&& task) noexcept;
    // Queues the line for printing.
    bool post(const DeferredLine& line) noexcept;

    // Off the render thread: runs, on the calling thread, everything posted before the call.
    void flush();
    size_t droppedCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        DeferredTask task;
    };
    void drain();
    void loop();

    std::unique_ptr<std::array<Cell, kCapacity>> cells_;
    alignas(64) std::atomic<size_t> enqueuePos_{0};
    alignas(64) size_t dequeuePos_ = 0;
    std::atomic<size_t> dropped_{0};
    std::recursive_mutex consumer_;
    std::atomic<bool> stop_{false};
    platform::Wakeup wakeup_;
    std::thread thread_;
};

// Prints the line now, or on the render thread hands it to the messenger.
void consoleLine(const DeferredLine& line) noexcept;

}  // namespace tessaly
