#pragma once
// Dispatch queues: the main queue (a run loop the application runs and tests drain),
// serial and concurrent queues with barrier blocks, and counting semaphores.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { main, serial, concurrent };
    using Block = std::function<void()>;

    // The process's main queue. Its blocks run only when someone drains or runs it.
    static DispatchQueue& main();
    // A shared concurrent queue for background work.
    static DispatchQueue& global();
    static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
    static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, int width = 4);

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    Kind kind() const { return kind_; }
    const std::string& label() const { return label_; }

    void async(Block block);
    // On a concurrent queue: runs after every earlier block has finished and before any later one starts.
    void asyncBarrier(Block block);
    // Runs the block on the queue and waits for it (on the main queue from the main thread: runs inline).
    void sync(const Block& block);
    void asyncAfter(double seconds, Block block);

    // Main queue only. Runs every block that is due, including blocks posted meanwhile; returns how many ran.
    size_t drain();
    // Main queue only. Drains until `done` holds or the timeout passes; returns `done()`.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    // Main queue only. Runs blocks until stop() is called, sleeping while none is due.
    void run();
    void stop();
    // True on the thread that runs or drains the main queue (or before anyone did, on none).
    static bool isMainThread();
    // Main queue only: called on the posting thread, after the block is queued and outside the
    // queue's lock, so an event loop of another kind drains the queue when it has work instead of
    // looking on a timer. Null: none.
    void setWakeHandler(void (*handler)());
    // Main queue only: when the first block queued with a delay is due; none without one.
    std::optional<std::chrono::steady_clock::time_point> nextDue() const;

private:
    struct Item {
        Block block;
        bool barrier = false;
        std::chrono::steady_clock::time_point due{};
    };
    // Shared with the worker threads, so a queue whose last owner lets go inside one of its own
    // blocks stays valid until that worker has finished.
    struct State {
        Kind kind;
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Item> items;
        std::vector<Item> timed;
        int running = 0;
        bool barrierRunning = false;
        bool quit = false;
        bool stopRun = false;
        std::atomic<void (*)()> wake{nullptr};
        bool takeDue(Item& out);
        void workerLoop();
    };
    DispatchQueue(Kind kind, std::string label, int width);
    void woken() const {
        if (auto* handler = state_->wake.load()) handler();
    }

    Kind kind_;
    std::string label_;
    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0) : value_(value) {}
    void signal();
    void wait();
    // Returns false when the timeout passed first.
    bool wait(double timeoutSeconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

// Groups of blocks whose completion can be awaited.
class DispatchGroup {
public:
    void enter();
    void leave();
    bool wait(double timeoutSeconds);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_ = 0;
};

}  // namespace platform
