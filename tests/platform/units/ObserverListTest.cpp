#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/units/ObserverList.h"

using platform::ObserverList;

// Observers are added and removed while another thread calls them without pause. Once remove()
// returns, the observer (and what it captured) is never touched again; a call into a freed
// observer shows up under the address sanitizer.
TEST(ObserverList, RemovedObserversAreNeverCalledAgain) {
    using Fn = std::function<void(int)>;
    ObserverList<Fn, 4> list;
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop.load(std::memory_order_relaxed)) list.forEach(0, 1);
    });
    for (int round = 0; round < 2000; ++round) {
        auto calls = std::make_shared<std::vector<int>>(64, 0);
        auto count = std::make_shared<std::atomic<int>>(0);
        auto token = list.add([calls, count](int v) {
            (*calls)[size_t(count->load()) % calls->size()] += v;
            count->fetch_add(1);
        });
        ASSERT_NE(token, 0u);
        while (round % 100 == 0 && count->load() == 0) std::this_thread::yield();  // now and then, wait for a call
        ASSERT_TRUE(list.remove(token));
        const int after = count->load();
        std::this_thread::yield();
        EXPECT_EQ(count->load(), after) << "called after removal, round " << round;
    }
    stop = true;
    caller.join();
    EXPECT_TRUE(list.empty());
}
