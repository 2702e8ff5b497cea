// Taps under pressure: a tap thread that falls behind a real-time render, a slow tap in offline
// rendering, and removal with frames still in the ring. A ramp source makes every sample its own
// frame number, so a buffer's content says where it truly lies.
#include "platform/engine/Tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/platform/engine/Formats.h"

using namespace platform;

namespace {

using testsupport::stereo;

// Sample i of every channel holds i, counting from the first frame rendered.
std::shared_ptr<AVAudioSourceNode> ramp() {
    auto next = std::make_shared<int64_t>(0);
    return std::make_shared<AVAudioSourceNode>(
        stereo(), [next](bool*, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* out) -> OSStatus {
            const ChannelView channels(out);
            for (uint32_t c = 0; c < channels.count(); ++c)
                for (uint32_t i = 0; i < frames; ++i) channels[c][i] = float(*next + i);
            *next += frames;
            return noErr;
        });
}

// What a tap block saw: buffers as (sample time, frames), and whether their samples matched.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int64_t, uint32_t>> buffers;
    bool contentMatchesTime = true;
    void add(const AVAudioPCMBuffer& b, const AVAudioTime& when) {
        std::lock_guard lock(mutex);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i)
                if (b.floatChannelData()[c][i] != float(when.sampleTime() + i)) contentMatchesTime = false;
        buffers.emplace_back(when.sampleTime(), b.frameLength());
    }
    int64_t frames() {
        std::lock_guard lock(mutex);
        int64_t n = 0;
        for (auto& b : buffers) n += b.second;
        return n;
    }
};

struct Rig {
    std::shared_ptr<AVAudioEngine> engine = AVAudioEngine::make();
    std::shared_ptr<AVAudioSourceNode> source = ramp();
    std::shared_ptr<AVAudioPCMBuffer> out = AVAudioPCMBuffer::make(stereo(), 4096);
    explicit Rig(AVAudioEngineManualRenderingMode mode) {
        engine->attach(source);
        engine->connect(source, engine->outputNode(), stereo());
        engine->enableManualRenderingMode(mode, stereo(), 4096);
    }
    void render(int calls, AVAudioFrameCount frames = 4096) {
        if (engine->manualRenderingMode() == AVAudioEngineManualRenderingMode::offline) {
            for (int i = 0; i < calls; ++i)
                ASSERT_EQ(engine->renderOffline(frames, *out), AVAudioEngineManualRenderingStatus::success);
            return;
        }
        auto block = engine->manualRenderingBlock();
        for (int i = 0; i < calls; ++i) {
            out->setFrameLength(frames);
            OSStatus error = noErr;
            ASSERT_EQ(block(frames, out->mutableAudioBufferList(), &error), AVAudioEngineManualRenderingStatus::success);
        }
    }
};

TEST(Tap, AnOverrunDropsFramesCountedAndLaterBuffersKeepTheirTrueTimes) {
    Rig rig(AVAudioEngineManualRenderingMode::realtime);
    Seen seen;
    DispatchSemaphore stalled(0), release(0);
    std::atomic<bool> first{true};
    rig.source->installTap(0, 1024, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) {
        seen.add(*b, when);
        // The tap thread stalls on its first buffer while the render runs on: 100 calls of 4096
        // frames, about 9 s of audio, against a ring of about 3 s.
        if (first.exchange(false)) {
            stalled.signal();
            release.wait(30);
        }
    });
    CapturingLogSink sink;
    rig.engine->start();
    rig.render(1);
    ASSERT_TRUE(stalled.wait(10));
    rig.render(99);
    release.signal();
    rig.source->removeTap(0);  // delivers what the ring still holds
    rig.engine->stop();

    constexpr int64_t kRendered = 100 * 4096;
    EXPECT_TRUE(seen.contentMatchesTime);
    int64_t lost = 0, next = 0;
    for (auto [time, frames] : seen.buffers) {
        ASSERT_GE(time, next) << "buffers overlap or go back";
        lost += time - next;
        next = time + frames;
        EXPECT_LE(frames, 1024u);
    }
    lost += kRendered - next;
    EXPECT_GT(lost, 0);
    EXPECT_EQ(seen.frames() + lost, kRendered);
    EXPECT_TRUE(sink.contains("Tap dropped"));
}

TEST(Tap, OfflineRenderingWaitsForASlowTapAndLosesNothing) {
    Rig rig(AVAudioEngineManualRenderingMode::offline);
    Seen seen;
    rig.source->installTap(0, 4096, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) {
        seen.add(*b, when);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
    rig.engine->start();
    rig.render(400);  // 1.6 M frames (37 s of audio), twelve times the ring
    rig.source->removeTap(0);
    EXPECT_TRUE(seen.contentMatchesTime);
    EXPECT_EQ(seen.frames(), 400 * 4096);
    for (size_t i = 0; i < seen.buffers.size(); ++i) ASSERT_EQ(seen.buffers[i].first, int64_t(i) * 4096);
}

TEST(Tap, RemovalDeliversTheFramesAlreadyRendered) {
    struct Case {
        int calls;
        AVAudioFrameCount frames;
    } cases[] = {{30, 4096}, {30, 1000}, {1, 7}};
    for (const auto& c : cases) {
        Rig rig(AVAudioEngineManualRenderingMode::offline);
        Seen seen;
        rig.source->installTap(0, 1024, std::nullopt,
                               [&](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) { seen.add(*b, when); });
        rig.engine->start();
        rig.render(c.calls, c.frames);
        rig.source->removeTap(0);
        EXPECT_EQ(seen.frames(), int64_t(c.calls) * c.frames) << c.calls << " x " << c.frames;
        EXPECT_TRUE(seen.contentMatchesTime);
        // Nothing arrives after the removal.
        int64_t delivered = seen.frames();
        rig.render(2, 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(seen.frames(), delivered);
    }
}

TEST(Tap, ATapRemovingItselfWhileAnOfflineRenderWaitsForRoomEndsCleanly) {
    Rig rig(AVAudioEngineManualRenderingMode::offline);
    Seen seen;
    std::atomic<int> calls{0};
    rig.source->installTap(0, 4096, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) {
        seen.add(*b, when);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (++calls == 20) rig.source->removeTap(0);
    });
    rig.engine->start();
    rig.render(200);  // fills the ring long before the twentieth buffer: the render is waiting
    EXPECT_EQ(calls.load(), 20);
    EXPECT_TRUE(seen.contentMatchesTime);
}

// Waits for `done` (on a loaded machine a tap thread may be slow to run); false if it never holds.
bool eventually(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Pushes 1,024-frame blocks of the ramp straight into a slot, as the render thread does.
struct Pusher {
    std::shared_ptr<AVAudioPCMBuffer> block = AVAudioPCMBuffer::make(stereo(), 1024);
    int64_t next = 0;
    void push(TapSlot& slot, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            block->setFrameLength(1024);
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < 1024; ++i) block->floatChannelData()[c][i] = float(next + i);
            slot.push(block->audioBufferList(), 1024, next, 44100);
            next += 1024;
        }
    }
};

TEST(Tap, DeliveredBuffersAreUsedAgainAndDeliveringAllocatesNothing) {
    // However many buffers the consumer keeps, the pool holds one more and then stops growing.
    for (size_t keep : {size_t(0), size_t(1), size_t(10)}) {
        SCOPED_TRACE(keep);
        constexpr int kBlocks = 300, kWarm = 20;
        std::array<std::shared_ptr<AVAudioPCMBuffer>, 16> kept;
        std::array<const AVAudioPCMBuffer*, 128> distinct{};
        size_t distinctCount = 0;
        std::atomic<int> calls{0};
        std::atomic<bool> contentMatchesTime{true};
        auto slot = std::make_shared<TapSlot>(1024, stereo(), [&](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) {
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < b->frameLength(); ++i)
                    if (b->floatChannelData()[c][i] != float(when.sampleTime() + i)) contentMatchesTime = false;
            if (std::find(distinct.begin(), distinct.begin() + distinctCount, b.get()) == distinct.begin() + distinctCount &&
                distinctCount < distinct.size())
                distinct[distinctCount++] = b.get();
            if (keep > 0) kept[size_t(calls.load()) % keep] = std::move(b);
            // From here on this thread's allocations count: the deliveries after the pool grew.
            if (++calls == kWarm) {
                testsupport::resetCountedAllocations();
                testsupport::setCountAllocationsOnThisThread(true);
            }
        });
        slot->setWaitsForRoom(true);
        slot->start();
        Pusher pusher;
        pusher.push(*slot, kBlocks);
        slot->stop();  // delivers the rest and ends the thread
        EXPECT_EQ(calls.load(), kBlocks);
        EXPECT_TRUE(contentMatchesTime.load());
        EXPECT_EQ(distinctCount, keep + 1);
        EXPECT_EQ(slot->pooledBuffers(), keep + 1);
        EXPECT_EQ(testsupport::countedAllocations(), 0u);
        EXPECT_EQ(slot->droppedFrames(), 0u);
    }
}

TEST(Tap, AConsumerHoldingEveryBufferBoundsThePool) {
    struct Held {
        std::mutex mutex;
        std::vector<std::shared_ptr<AVAudioPCMBuffer>> buffers;
        std::vector<int64_t> times;
        bool contentMatchesTime = true;
        size_t size() {
            std::lock_guard lock(mutex);
            return buffers.size();
        }
        void release() {
            std::lock_guard lock(mutex);
            buffers.clear();
        }
    };
    auto holdingSlot = [](Held& held) {
        return std::make_shared<TapSlot>(1024, stereo(), [&held](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) {
            std::lock_guard lock(held.mutex);
            if (b->floatChannelData()[1][b->frameLength() - 1] != float(when.sampleTime() + b->frameLength() - 1))
                held.contentMatchesTime = false;
            held.times.push_back(when.sampleTime());
            held.buffers.push_back(std::move(b));
        });
    };
    constexpr size_t kMax = TapBufferPool::kMaxBuffers;

    {
        SCOPED_TRACE("real time: the frames that find no buffer are lost, counted, and later ones keep their times");
        Held held;
        auto slot = holdingSlot(held);
        slot->start();
        Pusher pusher;
        pusher.push(*slot, int(kMax) + 20);
        ASSERT_TRUE(eventually([&] { return held.size() == kMax && slot->droppedFrames() == 20 * 1024; }));
        EXPECT_EQ(slot->pooledBuffers(), kMax);
        held.release();
        pusher.push(*slot, 1);
        ASSERT_TRUE(eventually([&] { return held.size() == 1; }));
        slot->stop();
        EXPECT_EQ(held.times.back(), int64_t(kMax + 20) * 1024);
        EXPECT_EQ(slot->pooledBuffers(), kMax);
        EXPECT_TRUE(held.contentMatchesTime);
    }
    {
        SCOPED_TRACE("offline: the tap waits for buffers to come back and loses nothing");
        Held held;
        auto slot = holdingSlot(held);
        slot->setWaitsForRoom(true);
        slot->start();
        constexpr int kBlocks = 3 * int(kMax) + 7;  // more than the ring holds, too
        auto delivered = [&] {
            std::lock_guard lock(held.mutex);
            return held.times.size();
        };
        std::thread consumer([&] {
            // Lets go of everything whenever the pool is exhausted, like a consumer that catches up.
            eventually([&] {
                if (held.size() == kMax) held.release();
                return delivered() == size_t(kBlocks);
            });
        });
        Pusher pusher;
        pusher.push(*slot, kBlocks);
        consumer.join();
        slot->stop();
        EXPECT_EQ(slot->droppedFrames(), 0u);
        EXPECT_EQ(slot->pooledBuffers(), kMax);
        ASSERT_EQ(held.times.size(), size_t(kBlocks));
        for (size_t i = 0; i < held.times.size(); ++i) ASSERT_EQ(held.times[i], int64_t(i) * 1024);
        EXPECT_TRUE(held.contentMatchesTime);
    }
}

// Voluntary context switches of this process's other threads: each sleep of a thread is one.
uint64_t otherThreadsSwitches() {
    const std::string self = std::to_string(gettid());
    uint64_t switches = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches += std::stoull(line.substr(24));
    }
    return switches;
}

// Rendering far ahead of real time: the tap thread takes the frames in batches between naps, and
// once they stop it sleeps again rather than napping on.
TEST(Tap, FramesFarAheadOfRealTimeArriveWholeAndInOrderAndTheThreadThenSleeps) {
    Rig rig(AVAudioEngineManualRenderingMode::offline);
    Seen seen;
    rig.source->installTap(0, 1024, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) { seen.add(*b, when); });
    rig.engine->start();
    constexpr int kCalls = 400;
    rig.render(kCalls, 1024);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.frames() < int64_t(kCalls) * 1024 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard lock(seen.mutex);
        ASSERT_EQ(seen.buffers.size(), size_t(kCalls));
        for (size_t i = 0; i < seen.buffers.size(); ++i)
            EXPECT_EQ(seen.buffers[i], (std::pair<int64_t, uint32_t>{int64_t(i) * 1024, 1024})) << i;
        EXPECT_TRUE(seen.contentMatchesTime);
    }
    // A last nap or two, then sleep: over 200 ms a napping thread would switch a hundred times.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t before = otherThreadsSwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(otherThreadsSwitches() - before, 3u);
    rig.source->removeTap(0);
    rig.engine->stop();
}

TEST(Tap, AnIdleTapThreadSleepsUntilABufferIsReady) {
    Rig rig(AVAudioEngineManualRenderingMode::realtime);
    std::atomic<int> buffers{0};
    rig.source->installTap(0, 1024, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer>, AVAudioTime) { ++buffers; });
    rig.engine->start();
    rig.render(1, 512);  // half a buffer: nothing to deliver yet
    const uint64_t before = otherThreadsSwitches();
    // A tap thread that looked for frames every millisecond would switch about a hundred times here.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(otherThreadsSwitches() - before, 3u);
    EXPECT_EQ(buffers.load(), 0);
    rig.render(1, 512);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (buffers.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(buffers.load(), 1);
    rig.render(1, 4096);
    while (buffers.load() < 5 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(buffers.load(), 5);
    rig.source->removeTap(0);
    rig.engine->stop();
}

}  // namespace
