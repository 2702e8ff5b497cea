#pragma once
// A thread that sleeps until there is work, woken by producers that never block: the render
// thread among them. The sleeper announces itself, looks for work once more and sleeps; a
// producer that has published work and finds it asleep posts once. Posting takes no lock and
// allocates nothing, and makes a system call only when the sleeper sleeps.
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace platform {

class Wakeup {
public:
    Wakeup() noexcept { sem_init(&semaphore_, 0, 0); }
    ~Wakeup() { sem_destroy(&semaphore_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Sleeper, before its last look for work: from here on a producer wakes it.
    void announce() noexcept {
        sleeping_.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    // Sleeper: found work after all.
    void withdraw() noexcept { sleeping_.store(false, std::memory_order_relaxed); }
    // Sleeper: sleeps until woken (a wake-up may be spurious: look for work again).
    void sleep() noexcept {
        while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
        }
        sleeping_.store(false, std::memory_order_relaxed);
    }

    // Producer, after publishing its work: either the sleeper's last look saw the work, or this
    // sees the sleeper.
    bool asleep() const noexcept {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return sleeping_.load(std::memory_order_relaxed);
    }
    void wake() noexcept {
        if (asleep() && sleeping_.exchange(false, std::memory_order_acq_rel)) sem_post(&semaphore_);
    }
    // Ends a sleep or a nap whatever the flag says (the sleeper is asked to stop, or to hurry).
    void interrupt() noexcept { sem_post(&semaphore_); }
    // Sleeper: sleeps for `nanoseconds` unannounced (producers do not post), or until interrupted.
    void nap(int64_t nanoseconds) noexcept {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        const int64_t end = int64_t(deadline.tv_nsec) + nanoseconds;
        deadline.tv_sec += time_t(end / 1000000000);
        deadline.tv_nsec = long(end % 1000000000);
        while (sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
        }
    }

private:
    std::atomic<bool> sleeping_{false};
    sem_t semaphore_;
};

}  // namespace platform
