#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/JackClients.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/JackTestServer.h"
#include "tests/testsupport/platform/engine/Formats.h"


using namespace platform;
using namespace std::chrono_literals;

namespace {

using testsupport::stereo;

std::shared_ptr<AVAudioSourceNode> silence() {
    return std::make_shared<AVAudioSourceNode>(stereo(), [](bool* isSilence, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                            AudioBufferList* out) -> OSStatus {
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c) std::fill_n(ChannelView{out}[c], frames, 0.0f);
        if (isSilence) *isSilence = true;
        return noErr;
    });
}

}  // namespace

// Plays through a real JACK client while another thread edits the graph: the tap sees every
// rendered frame exactly once and the render thread allocates nothing.
TEST(JackRealTime, PlaysWithoutGapsOrAllocationsWhileInputsComeAndGo) {
    if (!makeJackAudioDevice()) GTEST_SKIP() << "built without JACK";
    testsupport::JackTestServer server;
    const auto started = server.start("engine", 512);
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    // A machine where jackd can't run at all (no shared memory, say) is no fault of ours;
    // a server that runs but never answers our client is.
    if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering) << "the JACK server runs but does not answer";
    setAudioDeviceFactory([] { return makeJackAudioDevice("tessaly-jack-test"); });

    auto engine = AVAudioEngine::make();
    auto mixer = engine->mainMixerNode();
    std::atomic<bool> countAllocations{true};
    std::atomic<int> renders{0};
    // Each frame carries its own sample time, so the tap can tell a lost or repeated frame.
    auto clock = std::make_shared<AVAudioSourceNode>(stereo(), [&](bool*, const AudioTimeStamp* time, AVAudioFrameCount frames,
                                                                   AudioBufferList* out) -> OSStatus {
        testsupport::setCountAllocationsOnThisThread(countAllocations.load());
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c) {
            auto* data = ChannelView{out}[c];
            for (uint32_t i = 0; i < frames; ++i) data[i] = float(int64_t(time->mSampleTime) + i);
        }
        renders.fetch_add(1, std::memory_order_relaxed);
        return noErr;
    });
    engine->attach(clock);
    engine->connect(clock, mixer, stereo());

    std::mutex mutex;
    std::vector<std::string> problems;
    std::atomic<int> tapped{0};
    std::optional<int64_t> expectedTime;
    mixer->installTap(0, 512, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioTime when) {
        std::lock_guard lock(mutex);
        int64_t t = when.sampleTime();
        if (expectedTime && t != *expectedTime)
            problems.push_back("tap time " + std::to_string(t) + " after " + std::to_string(*expectedTime - 512));
        expectedTime = t + int64_t(buffer->frameLength());
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < buffer->frameLength(); ++i)
                if (buffer->floatChannelData()[c][i] != float(t + i)) {
                    if (problems.size() < 10)
                        problems.push_back("frame " + std::to_string(t + i) + " holds " +
                                           std::to_string(buffer->floatChannelData()[c][i]));
                    c = 2;
                    break;
                }
        ++tapped;
    });

    testsupport::resetCountedAllocations();
    ASSERT_NO_THROW(engine->start());
    ASSERT_NE(engine->device(), nullptr);
    EXPECT_EQ(engine->device()->uid(), "jack:tessaly-jack-test");

    std::atomic<bool> playing{true};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        std::vector<std::shared_ptr<AVAudioNode>> added;
        while (playing) {
            if (added.size() < 6) {
                auto s = silence();
                engine->attach(s);
                engine->connect(s, mixer, stereo());
                added.push_back(s);
            } else {
                engine->detach(added.front());
                added.erase(added.begin());
            }
            ++edits;
            std::this_thread::sleep_for(10ms);
        }
        for (auto& s : added) engine->detach(s);
    });
    // Two seconds at the least; then until enough edits and cycles have come, however crowded the
    // machine (a minute at the most).
    std::this_thread::sleep_for(2s);
    for (const auto deadline = std::chrono::steady_clock::now() + 60s;
         (edits.load() <= 50 || renders.load() <= 100 || tapped.load() <= 100) &&
         std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    playing = false;
    editor.join();
    countAllocations = false;
    std::this_thread::sleep_for(50ms);  // a render cycle or two to opt the thread out again
    engine->stop();
    mixer->removeTap(0);
    setAudioDeviceFactory({});

    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    std::lock_guard lock(mutex);
    for (auto& p : problems) ADD_FAILURE() << p;
    // Two seconds at 48 kHz are about 187 buffers of 512 frames; leave room for a slow machine.
    EXPECT_GT(tapped.load(), 100);
    EXPECT_GT(renders.load(), 100);
    EXPECT_GT(edits.load(), 50);
}

// libjack cancels a client's process thread, asynchronously, when the client is deactivated or
// closed: stopping the device while a cycle is still rendering must wait for that cycle to end,
// not end the render anywhere (inside a noexcept render that ends the whole process).
TEST(JackRealTime, StoppingWhileACycleRendersLetsTheCycleFinish) {
    if (!makeJackAudioDevice()) GTEST_SKIP() << "built without JACK";
    testsupport::JackTestServer server;
    // Without --sync (as with real-time scheduling) the server does not wait for a cycle to end.
    const auto started = server.start("cancel", 256, testsupport::JackTestServer::Scheduling::realtime);
    if (started == testsupport::JackTestServer::Start::missing) GTEST_SKIP() << "jackd is not installed";
    if (started == testsupport::JackTestServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, testsupport::JackTestServer::Start::answering);
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        auto device = makeJackAudioDevice("tessaly-cancel-test");
        ASSERT_TRUE(device);
        device->open({});
        std::atomic<int> cycles{0};
        std::atomic<bool> inside{false}, stopping{false}, finished{false};
        device->start([&](const float* const*, float* const*, uint32_t, uint64_t) noexcept {
            if (cycles.fetch_add(1) != 3) return;
            inside = true;
            // A long render: it lasts until the stop below has been asked for, and a while more.
            const auto cap = std::chrono::steady_clock::now() + 20s;
            while (!stopping && std::chrono::steady_clock::now() < cap) {
            }
            const auto until = std::chrono::steady_clock::now() + 200ms;
            while (std::chrono::steady_clock::now() < until) {
            }
            finished = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(inside) << "no cycle ran";
        EXPECT_FALSE(finished);
        stopping = true;
        if (close)
            device->close();
        else
            device->stop();
        EXPECT_TRUE(finished) << "the device stopped while its cycle was still rendering";
        device->close();
    }
}

// A client whose server went away is closed only once the libjack thread that told of it has
// ended: closing cancels that thread, and one cancelled while it handles the server's last
// notifications leaves libjack's process-wide lock held for good.
TEST(JackServerLoss, WaitsForTheThreadThatToldOfTheLossToEnd) {
    // A thread that notes the loss and then runs `after`; returned once the note is made.
    auto notifier = [](JackServerLoss& loss, std::function<void()> after) {
        std::atomic<bool> noted{false};
        std::thread thread([&loss, &noted, after = std::move(after)] {
            loss.note();
            noted = true;
            after();
        });
        while (!noted) std::this_thread::sleep_for(1ms);
        return thread;
    };
    {
        SCOPED_TRACE("nothing noted: no wait");
        const JackServerLoss loss;
        EXPECT_FALSE(loss.noted());
        loss.awaitNotifier(10s);
    }
    {
        SCOPED_TRACE("noted by the waiting thread itself: no wait");
        JackServerLoss loss;
        loss.note();
        EXPECT_TRUE(loss.noted());
        loss.awaitNotifier(10s);
        loss.clear();
        EXPECT_FALSE(loss.noted());
    }
    {
        SCOPED_TRACE("the notifier goes on a while, then ends");
        JackServerLoss loss;
        std::atomic<bool> ending{false};
        std::thread thread = notifier(loss, [&] {
            std::this_thread::sleep_for(100ms);
            ending = true;
        });
        loss.awaitNotifier(60s);
        EXPECT_TRUE(ending) << "the wait ended while the notifier still ran";
        thread.join();
    }
    {
        SCOPED_TRACE("a notifier that does not end: the wait gives up at its limit");
        JackServerLoss loss;
        std::atomic<bool> release{false};
        std::thread thread = notifier(loss, [&] {
            while (!release) std::this_thread::sleep_for(1ms);
        });
        loss.awaitNotifier(20ms);
        release = true;
        thread.join();
    }
}
