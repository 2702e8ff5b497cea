#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/ChildProcess.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/platform/engine/Formats.h"

#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
#define TESSALY_TEST_JACK_HEADERS 1
#endif

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A JACK server of this test's own (dummy driver, no real-time scheduling), under a unique name
// that every client of this process connects to.
class JackServer {
public:
    enum class Start { answering, exited, silent };
    Start start(const std::string& jackd) {
        name_ = "tessaly-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
#ifdef TESSALY_TEST_JACK_HEADERS
        // The probes below fail until the server is up; keep their complaints out of the output.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
#endif
        std::vector<std::string> args = {jackd, "-n", name_, "--no-realtime", "-d", "dummy", "-r", "44100", "-p", "512"};
        // The server goes with this process even when it aborts (see ChildProcess.h).
        pid_ = spawnOwnedChild(jackd, args);
        if (pid_ < 0) return Start::exited;
        auto deadline = std::chrono::steady_clock::now() + 4s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (jackServerRunning()) return Start::answering;
            if (childExited(pid_)) {  // the server gave up
                pid_ = -1;
                return Start::exited;
            }
            std::this_thread::sleep_for(20ms);
        }
        return Start::silent;
    }
    ~JackServer() {
        stopChild(pid_, 2s);
        unsetenv("JACK_DEFAULT_SERVER");
    }

private:
    std::string name_;
    pid_t pid_ = -1;
};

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
    std::string jackd = findProgram("jackd");
    if (jackd.empty()) GTEST_SKIP() << "jackd is not installed";
    if (!makeJackAudioDevice()) GTEST_SKIP() << "built without JACK";
    JackServer server;
    auto started = server.start(jackd);
    // A machine where jackd can't run at all (no shared memory, say) is no fault of ours;
    // a server that runs but never answers our client is.
    if (started == JackServer::Start::exited) GTEST_SKIP() << "jackd could not run here";
    ASSERT_EQ(started, JackServer::Start::answering) << "the JACK server runs but does not answer";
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
    std::this_thread::sleep_for(2s);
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
    // Two seconds at 44.1 kHz are about 172 buffers of 512 frames; leave room for a slow machine.
    EXPECT_GT(tapped.load(), 100);
    EXPECT_GT(renders.load(), 100);
    EXPECT_GT(edits.load(), 50);
}
