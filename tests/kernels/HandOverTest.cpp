#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kernels/HandOver.h"

using tessaly::HandOver;

namespace {

// Records its own destruction; a render thread that reads a destroyed object sees `alive` false.
struct Tracked {
    explicit Tracked(int v, std::atomic<int>& destroyed) : value(v), destroyed(destroyed) {}
    ~Tracked() {
        alive.store(false);
        destroyed.fetch_add(1);
    }
    int value;
    std::atomic<bool> alive{true};
    std::atomic<int>& destroyed;
};

}  // namespace

TEST(HandOver, TheRenderThreadTakesTheNewestAndOldObjectsGoOnlyOnceLetGo) {
    std::atomic<int> destroyed{0};
    HandOver<Tracked> h;
    EXPECT_EQ(h.acquire(), nullptr);
    h.publish(std::make_unique<Tracked>(1, destroyed));
    h.publish(std::make_unique<Tracked>(2, destroyed));  // 1 is never taken
    EXPECT_EQ(h.acquire()->value, 2);
    EXPECT_EQ(h.ownedCount(), 2u);
    h.publish(std::make_unique<Tracked>(3, destroyed));
    EXPECT_EQ(destroyed.load(), 0);  // 2 is still held by the render thread
    EXPECT_EQ(h.acquire()->value, 3);
    h.publish(std::make_unique<Tracked>(4, destroyed));  // 2 was let go: 1 and 2 leave here
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_EQ(h.ownedCount(), 2u);
    h.clear();
    EXPECT_EQ(destroyed.load(), 4);
    EXPECT_EQ(h.acquire(), nullptr);
}

TEST(HandOver, PublishingWhileTheRenderThreadReadsNeverFreesWhatItHolds) {
    // 20,000 hand-overs against a reader that checks every object it holds: a few hundred ms.
    std::atomic<int> destroyed{0};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    {
        HandOver<Tracked> h;
        h.publish(std::make_unique<Tracked>(0, destroyed));
        std::thread render([&] {
            int last = -1;
            while (!done.load()) {
                Tracked* t = h.acquire();
                if (!t || !t->alive.load() || t->value < last) failures.fetch_add(1);
                if (t) last = t->value;
            }
        });
        for (int k = 1; k <= 20000; ++k) h.publish(std::make_unique<Tracked>(k, destroyed));
        done = true;
        render.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(destroyed.load(), 20001);
}
