/*
 * Runs queued blocks on worker threads or, for the main queue, on the thread that drains it.
 * Posting puts an item into the shared State, among the ready or the timed ones, and notifies.
 * takeDue() moves a due timed item behind the ready ones and hands out the front one if the
 * barrier rules allow it. Workers loop over takeDue() and sleep in between; the main queue has no
 * workers and relies on drain(), runUntil() or run(). Blocks run with the queue's lock released,
 * so they may post to their own queue.
 */
#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {
// The default id matches no running thread. Each drain() stores its caller's, so the main thread
// is the one that drained last.
std::atomic<std::thread::id> mainThreadId{};
}

DispatchQueue& DispatchQueue::main() {
    // Never deleted, so code that runs while statics are destroyed at exit can still post. Width 0
    // starts no workers.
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

DispatchQueue::DispatchQueue(Kind kind, std::string label, int width)
    : kind_(kind), label_(std::move(label)), state_(std::make_shared<State>()) {
    state_->kind = kind;
    if (kind_ == Kind::serial) width = 1;
    // A worker shares ownership of the State but not of the queue, so a detached worker still has
    // a valid mutex and lists to finish with.
    for (int i = 0; i < width; ++i) workers_.emplace_back([state = state_] { state->workerLoop(); });
}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(state_->mutex);
        // Workers leave only once the ready list is empty, so blocks already queued still run and
        // the joins below wait for them. Delayed blocks that are not yet due never run.
        state_->quit = true;
    }
    state_->cv.notify_all();
    for (auto& worker : workers_) {
        // The last reference may be dropped by one of our own blocks.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else if (worker.joinable())
            worker.join();
    }
}

bool DispatchQueue::State::takeDue(Item& out) {
    auto now = std::chrono::steady_clock::now();
    // Moves at most one timed item per call, the earliest. With A and B ready and a timer due,
    // this call hands out A and the timer's block lines up behind B.
    auto it = std::min_element(timed.begin(), timed.end(),
                               [](const Item& a, const Item& b) { return a.due < b.due; });
    if (it != timed.end() && it->due <= now) {
        items.push_back(std::move(*it));
        timed.erase(it);
    }
    if (items.empty()) return false;
    Item& front = items.front();
    // Only the front is ever offered, so a barrier there also holds back what is behind it. With
    // A, B, barrier, C queued, the barrier waits until A and B bring `running` to 0, and C waits
    // until barrierRunning is false again.
    if (kind == Kind::concurrent) {
        if (barrierRunning) return false;
        if (front.barrier && running > 0) return false;
    }
    out = std::move(front);
    items.pop_front();
    return true;
}

void DispatchQueue::State::workerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
        Item item;
        if (takeDue(item)) {
            ++running;
            if (item.barrier) barrierRunning = true;
            lock.unlock();
            item.block();
            // Destroys the block's captures while unlocked. Their destructors may post to this
            // queue or drop its last owner, and both need the mutex.
            item.block = nullptr;
            lock.lock();
            --running;
            if (item.barrier) barrierRunning = false;
            // Wakes all workers: the last block to end may let a barrier start, and a barrier's
            // end may let several blocks start.
            cv.notify_all();
            continue;
        }
        if (quit && items.empty()) return;
        if (!timed.empty()) {
            auto next = std::min_element(timed.begin(), timed.end(),
                                         [](const Item& a, const Item& b) { return a.due < b.due; })->due;
            // No predicate is needed: after any wake-up, even a spurious one, the loop asks
            // takeDue() again, which checks the clock and the lists.
            cv.wait_until(lock, next);
        } else {
            cv.wait(lock);
        }
    }
}

void DispatchQueue::async(Block block) {
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back({std::move(block), false, {}});
    }
    state_->cv.notify_all();
    woken();
}

void DispatchQueue::asyncBarrier(Block block) {
    {
        std::lock_guard lock(state_->mutex);
        // On the main and serial queues the order alone gives this effect, so the flag is set only
        // for concurrent ones.
        state_->items.push_back({std::move(block), kind_ == Kind::concurrent, {}});
    }
    state_->cv.notify_all();
    woken();
}

void DispatchQueue::asyncAfter(double seconds, Block block) {
    // A negative delay counts as 0. Even then the item goes through the timed list and becomes
    // ready only when takeDue() next looks.
    auto due = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(std::max(0.0, seconds)));
    {
        std::lock_guard lock(state_->mutex);
        state_->timed.push_back({std::move(block), false, due});
    }
    state_->cv.notify_all();
    woken();
}

// Must not be called from a block of the same serial queue, whose one worker would wait for
// itself. On the main queue, a call from another thread returns only after someone has drained it.
void DispatchQueue::sync(const Block& block) {
    if (kind_ == Kind::main && isMainThread()) {
        block();
        return;
    }
    DispatchSemaphore done;
    // Capturing by reference works because this frame stays until the block has signalled.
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
            std::lock_guard lock(state_->mutex);
            // The lock covers only the taking. A block can therefore post more work, which this
            // same loop picks up, or call drain() itself.
            if (!state_->takeDue(item)) break;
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
        // Tested after a drain, so a timeout of 0 still runs what is due and asks `done` first.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::unique_lock lock(state_->mutex);
        // Looks again after 2 ms even without a new block, because `done` may depend on something
        // that never notifies this queue, and a delayed block falling due doesn't notify either.
        state_->cv.wait_for(lock, std::chrono::milliseconds(2), [this] { return !state_->items.empty(); });
    }
}

void DispatchQueue::run() {
    {
        std::lock_guard lock(state_->mutex);
        // Clears an earlier stop so that run() can be used again. A stop() therefore counts only
        // after this point.
        state_->stopRun = false;
    }
    for (;;) {
        drain();
        std::unique_lock lock(state_->mutex);
        if (state_->stopRun) return;
        // Asleep until a block is queued (delayed or not), stop() is called or a delayed block falls due.
        const size_t timed = state_->timed.size();
        // A changed number of timed items ends the sleep as well, since the new one may be due
        // first. Asleep for a block due in 5 s, a post for 1 s takes the count from 1 to 2, and
        // the next round sleeps for the shorter time.
        const auto ready = [this, timed] {
            return !state_->items.empty() || state_->stopRun || state_->timed.size() != timed;
        };
        if (state_->timed.empty()) {
            state_->cv.wait(lock, ready);
        } else {
            const auto next = std::min_element(state_->timed.begin(), state_->timed.end(),
                                               [](const Item& a, const Item& b) { return a.due < b.due; })->due;
            state_->cv.wait_until(lock, next, ready);
        }
        if (state_->stopRun) return;
    }
}

// Atomic, because posting threads read the handler in woken() without the lock.
void DispatchQueue::setWakeHandler(void (*handler)()) { state_->wake.store(handler); }

std::optional<std::chrono::steady_clock::time_point> DispatchQueue::nextDue() const {
    std::lock_guard lock(state_->mutex);
    if (state_->timed.empty()) return std::nullopt;
    return std::min_element(state_->timed.begin(), state_->timed.end(),
                            [](const Item& a, const Item& b) { return a.due < b.due; })->due;
}

void DispatchQueue::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRun = true;
    }
    state_->cv.notify_all();
}

bool DispatchQueue::isMainThread() {
    return mainThreadId.load() == std::this_thread::get_id();
}

// Notified under the lock: a waiter that sees the new value may destroy the semaphore as soon
// as it can take the lock, so nothing of it may be touched after the unlock.
void DispatchSemaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(mutex_);
    // A signal sent before the wait is not lost: value_ is then already 1, and the wait returns at
    // once and leaves 0.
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

// Call this before posting the block, not inside it: with the count still at 0, wait() returns
// true at once.
void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

// Notified under the lock, as the semaphore is: a waiter may destroy the group once it is done.
void DispatchGroup::leave() {
    std::lock_guard lock(mutex_);
    --count_;
    cv_.notify_all();
}

bool DispatchGroup::wait(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return count_ <= 0; });
}

}  // namespace platform
