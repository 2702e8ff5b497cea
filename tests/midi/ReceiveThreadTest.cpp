#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "midi/MIDI.h"
#include "midi/MIDITimeout.h"
#include "platform/foundation/Dispatch.h"
#include "tests/testsupport/midi/MIDITestSupport.h"

using namespace tessaly;
using namespace platform;

// Listeners and transformers come and go on one thread while the receive thread delivers on
// another; every delivery reaches a listener that was registered at that moment, and nothing
// races (the ThreadSanitizer build runs this). Sized to run well under a second.
TEST(MIDIReceiveThread, ListenersComeAndGoWhileMessagesAreDelivered) {
    testsupport::LoopbackKeys loop(false);
    auto& loopback = loop.backend;
    const MIDIEndpointRef keys = loop.keys;
    {
        MIDI midi;
        midi.openInput();
        loopback->flush();  // the notifications of the set-up
        auto steady = std::make_shared<testsupport::RecordingListener>();
        midi.addListener(steady);

        constexpr int kMessages = 4000;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            for (int i = 0; i < kMessages; ++i) {
                auto list = testsupport::packets({{0x90, uint8_t(i % 128), 100}}, uint64_t(i + 1));
                MIDIReceived(keys, list.list());
            }
            done = true;
        });
        int churns = 0;
        while (!done || churns < 200) {
            auto l = std::make_shared<testsupport::RecordingListener>();
            auto t = std::make_shared<MIDITransformer>();
            midi.addListener(l);
            midi.addTransformer(t);
            std::this_thread::yield();
            midi.removeListener(*l);
            midi.removeTransformer(*t);
            ++churns;
        }
        sender.join();
        loopback->flush();
        auto calls = steady->calls();
        ASSERT_EQ(calls.size(), size_t(kMessages));
        for (int i = 0; i < kMessages; ++i) ASSERT_EQ(calls[i].time, uint64_t(i + 1));
        EXPECT_GE(churns, 200);
    }
}

TEST(MIDITimeout, RunsTheTimeOutOnceUnlessSuccessOrReleaseComesFirst) {
    auto& main = DispatchQueue::main();
    int successes = 0, timeouts = 0;
    {
        MIDITimeout t(0.02, true, [&] { ++successes; }, [&] { ++timeouts; });
        bool ran = false;
        t.perform([&] { ran = true; });
        EXPECT_TRUE(ran);
        main.runUntil([&] { return timeouts > 0; }, 5);
        main.runUntil([] { return false; }, 0.1);
        EXPECT_EQ(timeouts, 1);
        EXPECT_EQ(successes, 0);
        // Not remembered: a later success still runs.
        t.succeed();
        main.drain();
        EXPECT_EQ(successes, 1);
    }
    timeouts = successes = 0;
    {
        MIDITimeout t(0.02, false, [&] { ++successes; }, [&] { ++timeouts; });
        t.perform({});
        main.drain();  // arms it
        t.succeed();
        EXPECT_EQ(successes, 1);
        main.runUntil([] { return false; }, 0.06);
        EXPECT_EQ(timeouts, 0);
    }
    {
        MIDITimeout t(0.02, true, [&] { ++successes; }, [&] { ++timeouts; });
        t.disableFailure = true;
        t.perform({});
        main.runUntil([] { return false; }, 0.06);
        EXPECT_EQ(timeouts, 0);
    }
    {
        auto t = std::make_unique<MIDITimeout>(0.02, true, [&] { ++successes; }, [&] { ++timeouts; });
        t->perform({});
        main.drain();
        t.reset();
        main.runUntil([] { return false; }, 0.06);
        EXPECT_EQ(timeouts, 0);
    }
}

TEST(MIDITimeout, ADestroyedTimeoutWaitsForTheActionItIsRunning) {
    // Success and time-out actions alike, run at once (not on the main queue) on a thread of their own.
    for (bool success : {true, false}) {
        testsupport::DestroyedDuringCall race;
        MIDITimeout::Action action = [&race, witness = race.witness()] { race.insideCall(); };
        auto* timeout = new MIDITimeout(10, false, success ? action : nullptr, success ? nullptr : action);
        action = nullptr;  // the timeout holds the only witness
        race.destroyOnAnotherThread([timeout] { delete timeout; });
        std::thread caller([timeout, success] { success ? timeout->succeed() : timeout->messageTimeout(); });
        caller.join();
        EXPECT_FALSE(race.endedDuringCall()) << (success ? "success" : "time-out");
    }
}
