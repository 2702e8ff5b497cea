#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/foundation/Dispatch.h"

using namespace platform;

// A waiter polls and destroys the object the moment it sees the signal, while the signalling
// thread may still be inside signal() or leave(). Anything the signaller touches after its unlock
// is then a race the thread sanitizer reports. 500 rounds each.
TEST(Semaphore, AWaiterMayDestroyItAsSoonAsItIsSignalled) {
    for (int round = 0; round < 500; ++round) {
        auto semaphore = std::make_unique<DispatchSemaphore>();
        std::thread signaller([s = semaphore.get()] { s->signal(); });
        while (!semaphore->wait(0.0)) {
        }
        semaphore.reset();
        signaller.join();
    }
}

TEST(Group, AWaiterMayDestroyItAsSoonAsItIsLeft) {
    for (int round = 0; round < 500; ++round) {
        auto group = std::make_unique<DispatchGroup>();
        group->enter();
        std::thread leaver([g = group.get()] { g->leave(); });
        while (!group->wait(0.0)) {
        }
        group.reset();
        leaver.join();
    }
}
