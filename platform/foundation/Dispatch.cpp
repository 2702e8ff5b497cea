#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {
std::atomic<std::thread::id> mainThreadId{};
}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue* queue = new DispatchQueue(Kind::main, "com.apple.main-thread", 0);
    return *queue;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue* queue = new DispatchQueue(Kind::concurrent, "global", 4);
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::serial, std::move(label), 1));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label, int width) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::concurrent, std::move(label), std::max(1, width)));
}

DispatchQueue::DispatchQueue(Kind kind, std::string label, int width) : kind_(kind), label_(std::move(label)) {
    if (kind_ == Kind::serial) width = 1;
    for (int i = 0; i < width; ++i) workers_.emplace_back([this] { workerLoop(); });
}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    for (auto& worker : workers_) {
        // The last reference may be dropped by one of our own blocks.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else if (worker.joinable())
            worker.join();
    }
}

bool DispatchQueue::takeDue(Item& out) {
    auto now = std::chrono::steady_clock::now();
    auto it = std::min_element(timed_.begin(), timed_.end(),
                               [](const Item& a, const Item& b) { return a.due < b.due; });
    if (it != timed_.end() && it->due <= now) {
        items_.push_back(std::move(*it));
        timed_.erase(it);
    }
    if (items_.empty()) return false;
    Item& front = items_.front();
    if (kind_ == Kind::concurrent) {
        if (barrierRunning_) return false;
        if (front.barrier && running_ > 0) return false;
    }
    out = std::move(front);
    items_.pop_front();
    return true;
}

void DispatchQueue::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Item item;
        if (takeDue(item)) {
            ++running_;
            if (item.barrier) barrierRunning_ = true;
            lock.unlock();
            item.block();
            item.block = nullptr;
            lock.lock();
            --running_;
            if (item.barrier) barrierRunning_ = false;
            cv_.notify_all();
            idle_.notify_all();
            continue;
        }
        if (quit_ && items_.empty()) return;
        if (!timed_.empty()) {
            auto next = std::min_element(timed_.begin(), timed_.end(),
                                         [](const Item& a, const Item& b) { return a.due < b.due; })->due;
            cv_.wait_until(lock, next);
        } else {
            cv_.wait(lock);
        }
    }
}

void DispatchQueue::async(Block block) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back({std::move(block), false, {}});
    }
    cv_.notify_all();
}

void DispatchQueue::asyncBarrier(Block block) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back({std::move(block), kind_ == Kind::concurrent, {}});
    }
    cv_.notify_all();
}

void DispatchQueue::asyncAfter(double seconds, Block block) {
    auto due = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::max(0.0, seconds)));
    {
        std::lock_guard lock(mutex_);
        timed_.push_back({std::move(block), false, due});
    }
    cv_.notify_all();
}

void DispatchQueue::sync(const Block& block) {
    if (kind_ == Kind::main && isMainThread()) {
        block();
        return;
    }
    DispatchSemaphore done;
    async([&] {
        block();
        done.signal();
    });
    done.wait();
}

size_t DispatchQueue::drain() {
    mainThreadId.store(std::this_thread::get_id());
    size_t count = 0;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(mutex_);
            if (!takeDue(item)) break;
        }
        item.block();
        ++count;
    }
    return count;
}

bool DispatchQueue::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
        drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(2), [this] { return !items_.empty(); });
    }
}

void DispatchQueue::run() {
    {
        std::lock_guard lock(mutex_);
        stopRun_ = false;
    }
    for (;;) {
        drain();
        std::unique_lock lock(mutex_);
        if (stopRun_) return;
        cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !items_.empty() || stopRun_; });
        if (stopRun_) return;
    }
}

void DispatchQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRun_ = true;
    }
    cv_.notify_all();
}

bool DispatchQueue::isMainThread() {
    return mainThreadId.load() == std::this_thread::get_id();
}

void DispatchSemaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++value_;
    }
    cv_.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

bool DispatchSemaphore::wait(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return value_ > 0; }))
        return false;
    --value_;
    return true;
}

void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void DispatchGroup::leave() {
    {
        std::lock_guard lock(mutex_);
        --count_;
    }
    cv_.notify_all();
}

bool DispatchGroup::wait(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return count_ <= 0; });
}

}  // namespace platform
