/*
 * Exercises the foundation layer one facility at a time, from errors, the lifetime gate and
 * dispatch queues to paths, files, small utilities and logging. Several tests work on process-wide
 * objects such as the main queue, the main bundle and the switch that makes failures throw, so
 * they drain what they post and put back what they change. In the threaded tests, order comes from
 * atomics, semaphores, barriers and joins. Most sleeps are there to give a wrong order time to
 * show.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LifetimeGate.h"
#include "platform/foundation/Misc.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/Scratch.h"

using namespace platform;

TEST(Error, CarriesDomainCodeAndDescription) {
    Error e = Error::osStatus(-50, "bad param");
    EXPECT_EQ(e.domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(e.code(), -50);
    EXPECT_EQ(e.localizedDescription(), "bad param");
    // The long description carries the code, while the localized one above is the given message
    // alone.
    EXPECT_NE(e.description().find("Code=-50"), std::string::npos);
    // With no message, the text is built from domain and code, here "x.y" and 3.
    Error bare("x.y", 3);
    EXPECT_EQ(bare.localizedDescription(), "The operation couldn't be completed. (x.y error 3.)");
}

// An impossible state ends the program, unless the binary lives in a host's process and has made
// failures throw: then it is an error of its own domain carrying the message.
TEST(FailureDeathTest, EndsTheProgramUnlessTheBinaryMadeFailuresThrow) {
    // The "threadsafe" style runs the test binary afresh for the child instead of only forking, so
    // threads left by other tests cannot upset it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death check needs the switch off: with it on, failure() throws instead of ending the
    // process.
    ASSERT_FALSE(failuresThrow());
    EXPECT_DEATH(failure("No parameter tree."), "No parameter tree\\.");
    setFailuresThrow(true);
    try {
        failure("Wrong audio unit type.");
        ADD_FAILURE() << "no throw";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), kFailureDomain);
        EXPECT_EQ(error.localizedDescription(), "Wrong audio unit type.");
    }
    // The switch outlives this test, so leaving it on would change how failures act in later ones.
    setFailuresThrow(false);
}

TEST(LifetimeGate, AVisitFindsTheObjectUntilClosedAndCloseWaitsForVisitsInside) {
    int object = 7;
    LifetimeGate<int> gate(&object);
    {
        const LifetimeGate<int>::Visit outer(gate);
        const LifetimeGate<int>::Visit inner(gate);  // visits nest
        EXPECT_EQ(outer.get(), &object);
        EXPECT_EQ(inner.get(), &object);
    }
    // The flags fix the order: `inside` says a visit has begun, `leave` lets it end, and `closed`
    // is set only after close() has returned.
    std::atomic<bool> inside{false}, leave{false}, closed{false};
    std::thread visitor([&] {
        const LifetimeGate<int>::Visit visit(gate);
        inside = true;
        while (!leave) std::this_thread::yield();
    });
    while (!inside) std::this_thread::yield();
    // Started only once `inside` is true, so close() is certain to meet a visit in progress.
    std::thread closer([&] {
        gate.close();
        closed = true;
    });
    // The closer waits while the visit lasts; a visit begun meanwhile finds nothing.
    for (;;) {
        // Scoped to one turn of the loop. A late visit that still finds the object is itself a
        // visit close() must wait for, so it has to end before the next try. The loop stops once
        // the gate has turned to refusing visits.
        const LifetimeGate<int>::Visit late(gate);
        if (!late.get()) break;
        std::this_thread::yield();
    }
    // Must come before `leave` is set: the visitor is still inside here, so close() cannot have
    // returned yet.
    EXPECT_FALSE(closed);
    leave = true;
    visitor.join();
    closer.join();
    EXPECT_TRUE(closed);
    const LifetimeGate<int>::Visit after(gate);
    EXPECT_EQ(after.get(), nullptr);
}

TEST(MainQueue, RunsBlocksOnlyWhenDrainedInOrder) {
    std::vector<int> order;
    auto& main = DispatchQueue::main();
    main.async([&] { order.push_back(1); });
    main.async([&] {
        order.push_back(2);
        main.async([&] { order.push_back(3); });  // posted while draining: runs in the same drain
    });
    EXPECT_TRUE(order.empty());
    // Two blocks were queued and the second posts a third during the drain, so the count is 3.
    EXPECT_EQ(main.drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(DispatchQueue::isMainThread());
}

TEST(MainQueue, AsyncAfterRunsWhenDue) {
    auto& main = DispatchQueue::main();
    bool ran = false;
    main.asyncAfter(0.02, [&] { ran = true; });
    main.drain();
    // The drain follows the post at once, well within the 20 ms delay, so the block is still
    // waiting. runUntil() then keeps going until the condition holds, with 2 seconds as the upper
    // limit.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(main.runUntil([&] { return ran; }, 2.0));
}

TEST(SerialQueue, RunsInOrderOffTheCallingThread) {
    auto queue = DispatchQueue::makeSerial("test.serial");
    std::vector<int> order;
    std::thread::id worker;
    // `order` and `worker` have no lock. That works because a serial queue runs one block at a
    // time and nothing here reads them until the sync() below has returned.
    for (int i = 0; i < 100; ++i) queue->async([&, i] { order.push_back(i); worker = std::this_thread::get_id(); });
    // An empty block is enough: it runs after the 100 earlier ones, so its return means they are
    // finished.
    queue->sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(ConcurrentQueue, BarrierWaitsForEarlierBlocksAndHoldsBackLaterOnes) {
    auto queue = DispatchQueue::makeConcurrent("test.concurrent", 4);
    std::atomic<int> finishedBefore{0};
    // Starting at -1 tells a barrier that never ran from one that ran and saw no finished block.
    std::atomic<int> seenByBarrier{-1};
    std::atomic<bool> barrierDone{false};
    std::atomic<int> laterSawBarrier{0};
    for (int i = 0; i < 8; ++i)
        queue->async([&] {
            // The sleep comes before the count, so a barrier that started too early would read
            // less than 8.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++finishedBefore;
        });
    queue->asyncBarrier([&] {
        seenByBarrier = finishedBefore.load();
        // The flag is set only after a pause, so a later block that slipped past the barrier would
        // find it still false and the final count would fall short of 8.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        barrierDone = true;
    });
    for (int i = 0; i < 8; ++i) queue->async([&] { if (barrierDone) ++laterSawBarrier; });
    DispatchSemaphore done;
    // A second barrier marks the end of the eight later blocks. Waiting for its signal also keeps
    // the captured locals alive while those blocks use them.
    queue->asyncBarrier([&] { done.signal(); });
    ASSERT_TRUE(done.wait(5.0));
    EXPECT_EQ(seenByBarrier.load(), 8);
    EXPECT_EQ(laterSawBarrier.load(), 8);
}

TEST(Semaphore, TimesOutAndSignals) {
    DispatchSemaphore s(0);
    EXPECT_FALSE(s.wait(0.01));
    // The signal may come before or during the wait. Both work, because the semaphore keeps the
    // count.
    std::thread t([&] { s.signal(); });
    EXPECT_TRUE(s.wait(5.0));
    t.join();
}

TEST(Bundle, InfoDictionaryIsSettable) {
    auto& bundle = Bundle::main();
    bundle.setObject("NSMicrophoneUsageDescription", std::string("mic"));
    bundle.setObject("UIBackgroundModes", std::vector<std::string>{"audio"});
    EXPECT_EQ(bundle.string("NSMicrophoneUsageDescription"), "mic");
    EXPECT_EQ(bundle.stringArray("UIBackgroundModes"), std::vector<std::string>{"audio"});
    bundle.removeObject("NSMicrophoneUsageDescription");
    EXPECT_FALSE(bundle.string("NSMicrophoneUsageDescription").has_value());
    // The main bundle is shared, so the remaining key must not leak into other tests.
    bundle.clear();
}

TEST(URL, PathComponentsAndExtensions) {
    URL url("/a/b/song.Take.WAV");
    EXPECT_EQ(url.lastPathComponent(), "song.Take.WAV");
    EXPECT_EQ(url.pathExtension(), "WAV");
    // Only the last extension goes: "song.Take.WAV" becomes "song.Take", not "song".
    EXPECT_EQ(url.deletingPathExtension().path(), "/a/b/song.Take");
    EXPECT_EQ(url.deletingPathExtension().appendingPathExtension("caf").path(), "/a/b/song.Take.caf");
    EXPECT_EQ(url.deletingLastPathComponent().path(), "/a/b");
    EXPECT_EQ(URL("/a/b").appendingPathComponent("c").path(), "/a/b/c");
    // A leading dot marks a hidden name and starts no extension.
    EXPECT_EQ(URL("/a/.hidden").pathExtension(), "");
    EXPECT_EQ(URL("/x").deletingLastPathComponent().path(), "/");
}

TEST(FileManager, ExistsCopyRemoveAndUniqueNames) {
    auto& fm = FileManager::defaultManager();
    testsupport::ScratchDir scratch("tessaly-fm-test");
    URL dir(scratch.root().string());
    auto a = dir.appendingPathComponent("a.txt");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the copy below.
    std::ofstream(a.path()) << "hello";
    EXPECT_TRUE(fm.fileExists(a.path()));
    EXPECT_TRUE(fm.isReadableFile(a.path()));
    auto b = dir.appendingPathComponent("b.txt");
    fm.copyItem(a, b);
    EXPECT_TRUE(fm.fileExists(b.path()));
    EXPECT_THROW(fm.copyItem(a, b), Error);  // never overwrites
    // "a.txt" is taken, so a number goes before the extension, starting at 2.
    EXPECT_EQ(fm.uniqueURL(dir, "a", "txt").lastPathComponent(), "a 2.txt");
    fm.removeItem(b);
    EXPECT_FALSE(fm.fileExists(b.path()));
    EXPECT_THROW(fm.removeItem(b), Error);
}

TEST(Misc, Md5DateFormatAndRandom) {
    EXPECT_EQ(md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    DateFormatter f("yyyy-MM-dd HH-mm-ss.SSSS");
    std::string text = f.string(std::chrono::system_clock::now());
    // 10 characters of date, a space, 8 of time, a dot and 4 of fraction make 24. The dot is
    // therefore at index 19.
    ASSERT_EQ(text.size(), 24u);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[19], '.');
    SystemRandomNumberGenerator rng;
    for (int i = 0; i < 1000; ++i) {
        auto v = rng.uniform(0, 1u << 24);
        // The upper bound itself is an acceptable result.
        EXPECT_LE(v, 1u << 24);
    }
}

TEST(OSLog, CapturingSinkSeesCategoryTypeAndText) {
    CapturingLogSink sink;
    OSLog log("io.tessaly", "settings");
    os_log(OSLogType::error, log, "Could not set");
    auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, "settings");
    EXPECT_EQ(records[0].subsystem, "io.tessaly");
    EXPECT_EQ(records[0].type, OSLogType::error);
    EXPECT_EQ(records[0].message, "Could not set");
}

// Both compilers' spellings of the same functions print one name.
TEST(OSLog, BareFunctionNamesReadGCCAndClangSignaturesAlike) {
    const struct {
        const char* signature;
        const char* name;
    } rows[] = {
        {"void {anonymous}::start()", "start()"},
        {"void (anonymous namespace)::start()", "start()"},
        {"int ns::Type::name(int, const char*) const", "name()"},
        {"void ns::(anonymous namespace)::Helper::run(std::function<void ()>)", "run()"},
        {"const char* ns::label(int)", "label()"},
        {"std::string& ns::text(std::vector<int>&)", "text()"},
        {"void ns::f(T) [with T = int]", "f()"},
        {"auto (anonymous namespace)::g()::(anonymous class)::operator()() const", "g()"},
        {"main", "main()"},
        {"", ""},
    };
    // The rows cover parentheses inside a parameter list, a template suffix, and a lambda, which
    // is reported under its enclosing function g().
    for (const auto& row : rows) EXPECT_EQ(bareFunctionName(row.signature), row.name) << row.signature;
    EXPECT_EQ(bareFunctionName(nullptr), "");
}

TEST(SerialQueue, MayBeReleasedFromInsideItsOwnBlock) {
    DispatchSemaphore done(0);
    {
        auto queue = DispatchQueue::makeSerial("test.self-release");
        // The capture below moves `queue` away, so the call goes through a pointer taken
        // beforehand.
        auto* raw = queue.get();
        // The block holds the last reference once `queue` goes out of scope here.
        raw->async([q = std::move(queue), &done]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            done.signal();
        });
    }
    ASSERT_TRUE(done.wait(2.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker finishes after the release
}
