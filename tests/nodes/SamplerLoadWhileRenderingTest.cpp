// Loading new sounds into a Sampler while the engine renders in real time on the null device:
// the render thread never waits, never allocates, and the sound goes on without a gap or click.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "nodes/Sampler.h"
#include "platform/engine/AudioDevice.h"
#include "sampler/SamplerDSP.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<platform::AVAudioFile> sineFile(const testsupport::ScratchDir& dir, const std::string& name, double hz) {
    const auto signal = testsupport::sine(3 * 44100, hz, 44100, 0.5f);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(dir.path(name).c_str(), SFM_WRITE, &info);
    sf_writef_float(f, signal.data(), sf_count_t(signal.size()));
    sf_close(f);
    return platform::AVAudioFile::forReading(platform::URL::fileURLWithPath(dir.path(name)));
}

}  // namespace

TEST(SamplerLoadWhileRendering, NewSoundsComeInWithoutGapClickOrAllocationAndOldEnginesAreFreedByTheLoader) {
    platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
    testsupport::ScratchDir dir;
    auto first = sineFile(dir, "a.wav", 220);
    auto second = sineFile(dir, "b.wav", 330);
    auto third = sineFile(dir, "c.wav", 440);

    auto sampler = std::make_shared<Sampler>();
    sampler->load(*first);
    auto& kernel = *static_cast<SamplerDSP*>(au(*sampler).dsp());
    AudioEngine engine;
    engine.setOutput(sampler);

    // The render thread counts its own allocations from its first call of the sampler on.
    std::atomic<bool> counting{true};
    const auto token = au(*sampler).tokenByAddingRenderObserver(
        [&](platform::AudioUnitRenderActionFlags flags, const platform::AudioTimeStamp*, platform::AUAudioFrameCount,
            platform::NSInteger) {
            if (flags & platform::kAudioUnitRenderAction_PreRender)
                testsupport::setCountAllocationsOnThisThread(counting.load());
        });
    // Every rendered buffer, in order, with its sample time.
    std::mutex heardMutex;
    std::vector<float> heard;
    std::vector<int64_t> times;
    heard.reserve(44100 * 4);
    engine.mainMixerNode->avAudioNode()->installTap(0, 512, std::nullopt, [&](auto buffer, platform::AVAudioTime when) {
        std::lock_guard<std::mutex> lock(heardMutex);
        times.push_back(when.sampleTime());
        heard.insert(heard.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + buffer->frameLength());
    });

    testsupport::resetCountedAllocations();
    engine.start();
    sampler->play(64, 127);
    std::this_thread::sleep_for(150ms);
    size_t recordsAfterSecond = 0, recordsAfterThird = 0;
    // Loads and notes come from a loading thread of their own, as the instrument's do.
    std::thread loader([&] {
        sampler->load(*second);
        sampler->play(64, 127);
        std::this_thread::sleep_for(150ms);
        recordsAfterSecond = kernel.recordCount();
        sampler->load(*third);
        // The first engine (faded out and let go of by the render thread) was freed in that call.
        recordsAfterThird = kernel.recordCount();
        sampler->play(64, 127);
        std::this_thread::sleep_for(150ms);
    });
    loader.join();
    counting = false;
    // A crowded machine renders fewer buffers in those sleeps: wait for enough to judge.
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard<std::mutex> lock(heardMutex);
            if (times.size() > 44) break;
        }
        std::this_thread::sleep_for(10ms);
    }
    engine.stop();
    engine.mainMixerNode->avAudioNode()->removeTap(0);
    au(*sampler).removeRenderObserver(token);
    platform::setAudioDeviceFactory({});

    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    EXPECT_EQ(recordsAfterSecond, 2u);
    EXPECT_EQ(recordsAfterThird, 2u);

    std::lock_guard<std::mutex> lock(heardMutex);
    ASSERT_GT(times.size(), 40u);
    for (size_t i = 1; i < times.size(); ++i) ASSERT_EQ(times[i], times[i - 1] + 512) << "buffer " << i << " missing";
    // From the first note on: every 512-frame window sounds, and no step is larger than two
    // overlapping sines at full level can make (a cut-off voice jumps by up to 0.5).
    size_t start = 0;
    while (start < heard.size() && std::fabs(heard[start]) < 1e-4f) ++start;
    ASSERT_LT(start + 8192, heard.size());
    const size_t end = heard.size() - 1024;  // before the last buffers (stop may cut them)
    double steady = testsupport::rms(heard.data() + start + 2048, 4096);
    EXPECT_GT(steady, 0.3);
    for (size_t w = start; w + 512 < end; w += 512)
        ASSERT_GT(testsupport::rms(heard.data() + w, 512), 0.5 * steady) << "gap at frame " << w - start;
    float largestStep = 0;
    for (size_t i = start + 1; i < end; ++i) largestStep = std::max(largestStep, std::fabs(heard[i] - heard[i - 1]));
    EXPECT_LT(largestStep, 0.08f);
}
