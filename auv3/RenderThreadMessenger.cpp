/*
 * Takes printing and other deferred work off the render thread. RenderThreadScope sets a
 * thread-local flag; consoleLine reads it and either prints at once or posts the line as a task to
 * a fixed ring of cells. Any number of producers claim cells by advancing a shared position, while
 * a mutex lets one consumer at a time drain them, be it the messenger thread or a caller of flush.
 * Each cell's sequence number tells whose turn it is: the position itself when free, one more when
 * filled, and a whole capacity more once emptied for the next lap.
 */
#include "auv3/RenderThreadMessenger.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"

namespace tessaly {

namespace {
thread_local bool renderThread = false;

template <typename T>
std::string shortestReal(T value) {
    // Handled apart because neither text contains "." or "e", so the last step would turn them
    // into "nan.0" and "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 120 comes out as "120" and becomes "120.0", while "0.5" and "1e+30" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

bool isRenderThread() noexcept { return renderThread; }

// Keeping the earlier value lets an inner scope end without clearing the mark of the outer one.
RenderThreadScope::RenderThreadScope() noexcept : previous_(renderThread) { renderThread = true; }
RenderThreadScope::~RenderThreadScope() { renderThread = previous_; }

std::string realText(double value) { return shortestReal(value); }
std::string realText(float value) { return shortestReal(value); }

DeferredLine& DeferredLine::add(const Part& part) noexcept {
    // Parts beyond the tenth are dropped silently, as the line cannot grow without allocating.
    if (count_ < kMaxParts) parts_[count_++] = part;
    return *this;
}

DeferredLine& DeferredLine::operator<<(const char* literal) noexcept {
    Part p;
    p.kind = Kind::literal;
    p.literal = literal;
    return add(p);
}

DeferredLine& DeferredLine::operator<<(double value) noexcept {
    Part p;
    p.kind = Kind::real;
    p.real = value;
    return add(p);
}

// Kept as a float, not widened: 0.1f prints as "0.1", but as a double it would print as
// "0.10000000149011612".
DeferredLine& DeferredLine::operator<<(float value) noexcept {
    Part p;
    p.kind = Kind::single;
    p.single = value;
    return add(p);
}

DeferredLine& DeferredLine::operator<<(int64_t value) noexcept {
    Part p;
    p.kind = Kind::integer;
    p.integer = value;
    return add(p);
}

DeferredLine& DeferredLine::operator<<(uint64_t value) noexcept {
    Part p;
    p.kind = Kind::natural;
    p.natural = value;
    return add(p);
}

// Builds a std::string and may allocate, so on the render path it is left to the thread that
// drains the queue.
std::string DeferredLine::text() const {
    std::string text;
    for (uint8_t i = 0; i < count_; ++i) {
        const Part& p = parts_[i];
        switch (p.kind) {
            case Kind::literal:
                if (p.literal) text += p.literal;
                break;
            case Kind::real: text += realText(p.real); break;
            case Kind::single: text += realText(p.single); break;
            case Kind::integer: text += std::to_string(p.integer); break;
            case Kind::natural: text += std::to_string(p.natural); break;
        }
    }
    return text;
}

RenderThreadMessenger& RenderThreadMessenger::shared() {
    // The notification centre the tasks post to is made first, so it outlives the messenger.
    (void)platform::NotificationCenter::defaultCenter();
    static RenderThreadMessenger messenger;
    return messenger;
}

RenderThreadMessenger::RenderThreadMessenger() : cells_(std::make_unique<std::array<Cell, kCapacity>>()) {
    // A sequence equal to its position marks a cell as free for the first lap. This must be done
    // before the thread starts draining.
    for (size_t i = 0; i < kCapacity; ++i) (*cells_)[i].sequence.store(i, std::memory_order_relaxed);
    thread_ = std::thread([this] { loop(); });
}

RenderThreadMessenger::~RenderThreadMessenger() {
    // The flag is set before the interrupt so that the woken loop sees it. The drain after the
    // join runs tasks posted since the loop's last pass.
    stop_.store(true);
    wakeup_.interrupt();
    if (thread_.joinable()) thread_.join();
    drain();
}

bool RenderThreadMessenger::post(DeferredTask&& task) noexcept {
    auto& cells = *cells_;
    size_t pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        // The mask works as a remainder because the capacity is a power of two: position 4097
        // falls on cell 1.
        Cell& cell = cells[pos & (kCapacity - 1)];
        const size_t sequence = cell.sequence.load(std::memory_order_acquire);
        // Zero means free, negative means full, positive means another producer took this
        // position. At position 4096, cell 0 holds 4096 if it was emptied, but 1 if its first task
        // still waits, giving -4095.
        const auto diff = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(pos);
        if (diff == 0) {
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                // The consumer left the cell's object empty: nothing is freed here.
                cell.task = std::move(task);
                // The release store publishes the finished task to the consumer's acquire load, so
                // it must follow the move.
                cell.sequence.store(pos + 1, std::memory_order_release);
                wakeup_.wake();
                return true;
            }
        } else if (diff < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

namespace {
void printTaskLine(const DeferredTask& task) { platform::print(task.line.text()); }
}  // namespace

bool RenderThreadMessenger::post(const DeferredLine& line) noexcept {
    DeferredTask task;
    task.run = printTaskLine;
    task.line = line;
    return post(std::move(task));
}

void RenderThreadMessenger::drain() {
    std::lock_guard lock(consumer_);
    auto& cells = *cells_;
    // Fixing the end here leaves later posts to a later drain, so steady posting cannot keep this
    // one going.
    const size_t end = enqueuePos_.load(std::memory_order_acquire);
    while (dequeuePos_ != end) {
        Cell& cell = cells[dequeuePos_ & (kCapacity - 1)];
        // A producer that claimed the cell is still writing it: wait for it.
        while (cell.sequence.load(std::memory_order_acquire) != dequeuePos_ + 1) std::this_thread::yield();
        DeferredTask task = std::move(cell.task);
        // post relies on this pointer being empty, so that its move assignment never frees an old
        // object on the render thread.
        cell.task.object.reset();
        // Position 5 stores 4101, the next position to use this cell. The cell is handed back
        // before the task runs, so a slow task does not hold it.
        cell.sequence.store(dequeuePos_ + kCapacity, std::memory_order_release);
        ++dequeuePos_;
        if (task.run) {
            try {
                task.run(task);
            } catch (...) {
                // A failing observer must not stop the messenger.
            }
        }
    }
}

void RenderThreadMessenger::flush() { drain(); }

void RenderThreadMessenger::loop() {
    while (!stop_.load()) {
        drain();
        // Announcing comes before the second look at the queue: a post that slipped in after the
        // drain is found by that look instead of being slept through.
        wakeup_.announce();
        // A task posted before the poster could see the announcement is run now.
        bool posted;
        {
            // dequeuePos_ is not atomic and flush may advance it from another thread, hence the
            // lock.
            std::lock_guard lock(consumer_);
            posted = enqueuePos_.load(std::memory_order_relaxed) != dequeuePos_;
        }
        if (stop_.load() || posted) {
            wakeup_.withdraw();
            continue;
        }
        wakeup_.sleep();
    }
}

void consoleLine(const DeferredLine& line) noexcept {
    if (isRenderThread()) {
        // The result is ignored, so with a full queue the line is lost and only the dropped count
        // shows it.
        RenderThreadMessenger::shared().post(line);
        return;
    }
    try {
        platform::print(line.text());
    } catch (...) {
    }
}

}  // namespace tessaly
