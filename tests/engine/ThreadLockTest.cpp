/*
 * Checks that ThreadLockedAccessor lets reads overlap, keeps writes apart from them and gives its
 * lock back after an exception, and that RWThreadLock turns failures into errors. Reads are held
 * open on purpose: Probe's copy constructor stops inside Gate until the test releases it, so
 * overlap is observed and not left to timing. Waits that could hang when the lock misbehaves have
 * a limit of five seconds. Gate must be armed after the accessor is built and released before the
 * readers are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/ThreadLock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OSLog.h"

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

// A value whose copy waits (while armed) until the test releases it, so a read can be held open.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool released = false;
    // Number of copies waiting right now; changed only with the mutex held.
    int inside = 0;

    // Returns false after five seconds instead of hanging. The condition is tested before waiting,
    // so readers that arrived earlier are counted.
    bool waitForInside(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return inside >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        // Stays set, so a copy that comes later passes straight through even while the gate is
        // armed.
        released = true;
        changed.notify_all();
    }
};

struct Probe {
    std::shared_ptr<Gate> gate;
    int value = 0;
    Probe(std::shared_ptr<Gate> g, int v) : gate(std::move(g)), value(v) {}
    // A class with its own copy constructor gets no implicit moves. Without these lines, moving a
    // Probe into the accessor would fall back to the copy that waits.
    Probe(Probe&&) = default;
    Probe& operator=(Probe&&) = default;
    Probe& operator=(const Probe&) = default;
    Probe(const Probe& other) : gate(other.gate), value(other.value) {
        // The wait below gives up this mutex while it sleeps, which lets a second reader enter and
        // release() set its flag.
        std::unique_lock lock(gate->mutex);
        if (!gate->armed) return;
        ++gate->inside;
        gate->changed.notify_all();
        gate->changed.wait_for(lock, 5s, [&] { return gate->released; });
        --gate->inside;
    }
};

// Counts destructions in a counter owned by the test, which must outlive the objects.
struct Counted {
    std::atomic<int>* destroyed;
    explicit Counted(std::atomic<int>* counter) : destroyed(counter) {}
    ~Counted() { ++*destroyed; }
};

// Stands in for pthread_rwlock_init, leaves the lock untouched and reports that resources ran out.
int failingInit(pthread_rwlock_t*, const pthread_rwlockattr_t*) { return EAGAIN; }

}  // namespace

TEST(ThreadLockedAccessor, ReadersShareTheLockAndAWriterWaitsForThem) {
    auto gate = std::make_shared<Gate>();
    auto accessor = std::make_shared<ThreadLockedAccessor<Probe>>(Probe(gate, 1));
    // Armed only now, so copies made while setting up could not block. No other thread runs yet,
    // so the mutex is not needed.
    gate->armed = true;

    auto reader = [&] { return accessor->wrappedValue().value; };
    auto first = std::async(std::launch::async, reader);
    auto second = std::async(std::launch::async, reader);
    // Both reads must be inside their copy at the same moment. If one shut the other out, the
    // count would stay at 1 and this would time out.
    ASSERT_TRUE(gate->waitForInside(2)) << "two reads were serialised";

    std::atomic<bool> written{false};
    std::thread writer([&] {
        accessor->setWrappedValue(Probe(gate, 7));
        written = true;
    });
    // Gives the writer time to go wrong. A writer slow to start cannot fail the test, only make
    // this check weaker.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(written) << "a write went ahead while reads were open";

    gate->release();
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 1);
    writer.join();
    EXPECT_TRUE(written);
    gate->armed = false;
    EXPECT_EQ(accessor->wrappedValue().value, 7);
}

TEST(ThreadLockedAccessor, ConcurrentReadersNeverSeeATornValue) {
    // Writers keep both halves equal; a reader seeing them differ saw a half-written value.
    ThreadLockedAccessor<std::vector<int>> accessor(std::vector<int>(64, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                // The copy belongs to this thread, so the comparison needs no lock.
                auto copy = accessor.wrappedValue();
                if (copy.front() != copy.back()) ++torn;
            }
        });
    for (int i = 1; i <= 2000; ++i) {
        // Alternates between replacing the value and changing it in place, so both ways of writing
        // run against the readers.
        if (i % 2)
            accessor.setWrappedValue(std::vector<int>(64, i));
        else
            accessor.modify([&](std::vector<int>& v) {
                for (auto& x : v) x = i;
            });
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    // The last round, 2000, is even and so went through modify.
    EXPECT_EQ(accessor.wrappedValue().back(), 2000);
}

TEST(ThreadLockedAccessor, AbandonedModificationReleasesTheLock) {
    ThreadLockedAccessor<int> accessor(3);
    // The change made before the throw is kept: there is no rollback, and the later read finds 4.
    EXPECT_THROW(accessor.modify([](int& v) {
        v = 4;
        throw std::runtime_error("gave up");
    }),
                 std::runtime_error);
    // Read on another thread so that a lock left taken shows as a timeout with a message.
    auto read = std::async(std::launch::async, [&] { return accessor.wrappedValue(); });
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready) << "the lock stayed taken";
    EXPECT_EQ(read.get(), 4);
    // modify passes on what the callable returns, here 4 * 10.
    EXPECT_EQ(accessor.modify([](int& v) { return v * 10; }), 40);
}

TEST(ThreadLockedAccessor, ReplacingDestroysThePreviousValueOnce) {
    std::atomic<int> destroyed{0};
    {
        ThreadLockedAccessor<std::shared_ptr<Counted>> accessor(std::make_shared<Counted>(&destroyed));
        auto copy = accessor.wrappedValue();  // a reader's copy shares the object
        // Dropping the reader's share destroys nothing, because the accessor still holds the
        // object.
        copy.reset();
        EXPECT_EQ(destroyed, 0);
        accessor.setWrappedValue(std::make_shared<Counted>(&destroyed));
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2);  // the accessor's own value goes with it
}

TEST(RWThreadLock, FailedInitialisationFailsConstruction) {
    platform::CapturingLogSink sink;
    try {
        RWThreadLock lock(failingInit);
        FAIL() << "construction should fail";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.localizedDescription(), "Unable to initialize the lock");
    }
    auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    // Searches inside the message because it has more text before the colon and after the bracket.
    EXPECT_NE(records[0].message.find(":Unable to initialize the lock ("), std::string::npos);
    EXPECT_EQ(records[0].category, "general");
    EXPECT_EQ(records[0].type, platform::OSLogType::info);
}

TEST(RWThreadLock, ReadingWhileHoldingTheWriteLockIsRefused) {
    RWThreadLock lock;
    lock.lockForWriting();
    // The refusal leaves the write lock held, so exactly one unlock follows.
    EXPECT_THROW(lock.lockForReading(), platform::Error);
    lock.unlock();
    lock.lockForReading();
    lock.lockForReading();  // readers share
    // Every successful lockForReading needs its own unlock.
    lock.unlock();
    lock.unlock();
}
