#pragma once
// Two threads let go together, round after round, for tests of calls that may come from several
// threads at once: both run `act(thread, round)`, then `check(round)` runs on the caller's thread
// with both done. Waiting threads yield, so the rounds keep moving on a machine with fewer cores
// than threads.
#include <atomic>
#include <functional>
#include <thread>

namespace testsupport {

inline void inLockstep(int rounds, const std::function<void(int thread, int round)>& act,
                       const std::function<void(int round)>& check) {
    std::atomic<int> go{-1};
    std::atomic<int> finished{0};
    auto worker = [&](int thread) {
        for (int round = 0; round < rounds; ++round) {
            while (go.load(std::memory_order_acquire) < round) std::this_thread::yield();
            act(thread, round);
            finished.fetch_add(1, std::memory_order_acq_rel);
        }
    };
    std::thread a(worker, 0), b(worker, 1);
    for (int round = 0; round < rounds; ++round) {
        go.store(round, std::memory_order_release);
        while (finished.load(std::memory_order_acquire) < 2 * (round + 1)) std::this_thread::yield();
        check(round);
    }
    a.join();
    b.join();
}

}  // namespace testsupport
