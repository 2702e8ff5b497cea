// What every signal kernel of the effect chain keeps to: resets from any thread never touch what
// the render thread uses, a sample or parameter that is not finite leaves no trace in the kernel,
// and a tail falls to exact zero.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "kernels/signal/AutoPannerDSP.h"
#include "kernels/signal/CostelloReverbDSP.h"
#include "kernels/signal/KorgLowPassFilterDSP.h"
#include "kernels/signal/PannerDSP.h"
#include "kernels/signal/PhaserDSP.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/Signals.h"

using namespace testsupport;

namespace {

struct KernelCase {
    const char* code;
    std::vector<float> values;  // parameter values from address 0: the node defaults
    bool wavetable = false;
    double memorySeconds = 0;  // how long what entered can still be heard
    bool exactAfterMemory = false;  // the output is then the one of a run without the bad sample
    bool selfOscillates = false;    // rings on without input
};

std::vector<float> lfoTable() {
    std::vector<float> t(4096);
    for (size_t i = 0; i < t.size(); ++i) t[i] = float(0.5 + 0.5 * std::sin(2 * kPi * double(i) / double(t.size())));
    return t;
}

const std::vector<KernelCase>& kernels() {
    static const std::vector<KernelCase> all{
        {"klpf", {1000, 1, 0}, false, 0.1, true},
        {"klpf", {15000, 1.99f, 0}, false, 0.2, false},
        // Resonant and saturated, the loop oscillates on its own once it is excited.
        {"klpf", {3000, 1.9f, 2}, false, 0.1, false, true},
        {"pan2", {0.3f}, false, 0, true},
        // The reverb clears its lines once something not finite reaches them: the tail is lost.
        {"rvsc", {0.6f, 4000}, false, 0.2, false},
        {"phas", {100, 800, 1000, 1.5f, 1, 1, 0.5f, 0, 30}, false, 0.1, true},
        {"trem", {10, 1}, true, 0, true},
        {"apan", {10, 1}, true, 0, true},
    };
    return all;
}

std::shared_ptr<TessalyAU> make(const KernelCase& c, double rate = 44100) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, c.code);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, 2));
    AUParameterAddress address = 0;
    for (float v : c.values) unit->dsp()->setParameter(address++, v, false);
    if (c.wavetable) unit->setWavetable(lfoTable(), 0);
    return unit;
}

// Feeds `signal` from its start into every channel of every render call.
void feed(platform::UnitRenderDriver& driver, const std::vector<float>& signal) {
    driver.setSource([&signal](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t ch = 0; ch < b.format().channelCount(); ++ch)
            std::copy(signal.begin(), signal.begin() + b.frameLength(), b.floatChannelData()[ch]);
    });
}

std::string name(const KernelCase& c) {
    std::string n = c.code;
    for (float v : c.values) n += " " + std::to_string(v);
    return n;
}

}  // namespace

// A reset asked for while render resources are allocated changes nothing on the calling thread:
// the kernel clears its state at the start of its next render call, on the render thread.
TEST(SignalKernels, AResetTakesEffectAtTheNextRenderCallOnly) {
    const auto burst = noiseBurst(512, 5, 0.7f);
    {
        auto unit = make(kernels()[0]);
        platform::UnitRenderDriver driver(unit);
        feed(driver, burst);
        ASSERT_EQ(driver.render(512), platform::noErr);
        const auto* kernel = static_cast<KorgLowPassFilterDSP*>(unit->dsp());
        const sp_wpkorg35 before = *kernel->module(0);
        ASSERT_NE(before.lpf1State, 0.0f);
        std::thread([&] { unit->reset(); }).join();
        EXPECT_EQ(kernel->module(0)->lpf1State, before.lpf1State);
        EXPECT_EQ(kernel->module(1)->lpf2State, kernel->module(0)->lpf2State);
        EXPECT_EQ(kernel->module(0)->cutoff, before.cutoff);
        // The next call starts from a cleared filter: it sounds like a fresh unit.
        auto fresh = make(kernels()[0]);
        platform::UnitRenderDriver freshDriver(fresh);
        feed(freshDriver, burst);
        ASSERT_EQ(driver.render(512), platform::noErr);
        ASSERT_EQ(freshDriver.render(512), platform::noErr);
        for (uint32_t i = 0; i < 512; ++i)
            ASSERT_EQ(driver.output().floatChannelData()[0][i], freshDriver.output().floatChannelData()[0][i]) << i;
    }
    {
        auto unit = make(KernelCase{"pan2", {0.8f}});
        platform::UnitRenderDriver driver(unit);
        feed(driver, burst);
        ASSERT_EQ(driver.render(512), platform::noErr);
        const auto* kernel = static_cast<PannerDSP*>(unit->dsp());
        std::thread([&] { unit->reset(); }).join();
        EXPECT_EQ(kernel->module()->pan, 0.8f);
    }
}

// A reset from another thread while the unit renders (5,000 calls of 256 frames against a thread
// resetting all the while) leaves every sample finite and in range.
TEST(SignalKernels, AResetWhileRenderingNeverCorruptsTheOutput) {
    for (const auto& c : kernels()) {
        SCOPED_TRACE(name(c));
        auto unit = make(c);
        platform::UnitRenderDriver driver(unit);
        const auto noise = noiseBurst(256, 4, 0.5f);
        feed(driver, noise);
        std::atomic<bool> done{false};
        std::thread resetter([&] {
            while (!done.load(std::memory_order_acquire)) unit->reset();
        });
        bool sane = true;
        for (int call = 0; call < 5000 && sane; ++call) {
            ASSERT_EQ(driver.render(256), platform::noErr);
            for (uint32_t ch = 0; ch < 2; ++ch)
                for (uint32_t i = 0; i < 256; ++i) {
                    const float v = driver.output().floatChannelData()[ch][i];
                    sane = sane && std::isfinite(v) && std::fabs(v) < 20.0f;
                }
        }
        done.store(true, std::memory_order_release);
        resetter.join();
        EXPECT_TRUE(sane);
    }
}

// Resets racing the release and the allocation of render resources (500 rounds) touch nothing
// that the release frees.
TEST(SignalKernels, AResetRacingReleaseAndAllocationIsHarmless) {
    for (const auto& c : kernels()) {
        SCOPED_TRACE(name(c));
        auto unit = make(c);
        std::atomic<bool> done{false};
        std::thread resetter([&] {
            while (!done.load(std::memory_order_acquire)) unit->reset();
        });
        for (int round = 0; round < 500; ++round) {
            unit->allocateRenderResources();
            unit->deallocateRenderResources();
        }
        done.store(true, std::memory_order_release);
        resetter.join();
        // Still a working unit afterwards.
        auto out = renderUnit(unit, {noiseBurst(2048, 8, 0.5f)}, 2048);
        EXPECT_TRUE(testsupport::allFinite(out.out[0]));
    }
}

// One NaN or infinite input sample: after the kernel's memory the output is finite again (and,
// where nothing had to be cleared, the output of the same input with a 0 in its place).
TEST(SignalKernels, ANonFiniteSampleLeavesNoTraceAfterTheKernelsMemory) {
    const size_t at = 5000;
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        for (const auto& c : kernels()) {
            SCOPED_TRACE(name(c) + " with " + std::to_string(bad));
            const size_t frames = at + size_t((c.memorySeconds + 0.3) * 44100);
            std::vector<float> left = testsupport::sine(frames, 220, 44100, 0.4f);
            std::vector<float> right = noiseBurst(frames, 6, 0.3f);
            std::vector<float> dirty = left;
            left[at] = 0.0f;
            dirty[at] = bad;
            const auto expected = renderUnit(make(c), {left, right}, frames);
            const auto got = renderUnit(make(c), {dirty, right}, frames);
            const size_t from = at + size_t(c.memorySeconds * 44100) + 512;
            for (size_t ch = 0; ch < 2; ++ch) {
                for (size_t i = from; i < frames; ++i) {
                    ASSERT_TRUE(std::isfinite(got.out[ch][i])) << "channel " << ch << " frame " << i;
                    if (c.exactAfterMemory) {
                        ASSERT_NEAR(got.out[ch][i], expected.out[ch][i], 1e-4f) << "channel " << ch << " frame " << i;
                    }
                }
                EXPECT_GT(testsupport::rms(got.out[ch].data() + from, frames - from), 1e-3);
            }
        }
    }
}

// A NaN or infinite value sent straight to the kernel, as a write or as a ramp event, is ignored.
TEST(SignalKernels, ANonFiniteParameterIsIgnored) {
    for (const auto& c : kernels()) {
        SCOPED_TRACE(name(c));
        for (AUParameterAddress address = 0; address < c.values.size(); ++address) {
            auto unit = make(c);
            platform::UnitRenderDriver driver(unit);
            const auto noise = noiseBurst(512, 2, 0.5f);
            feed(driver, noise);
            ASSERT_EQ(driver.render(512), platform::noErr);
            setParameterValueDSP(unit->dsp(), address, std::nanf(""));
            unit->dsp()->setParameter(address, INFINITY, false);
            unit->scheduleParameterBlock()(platform::AUEventSampleTimeImmediate + 10, 100, address, std::nanf(""));
            unit->scheduleParameterBlock()(platform::AUEventSampleTimeImmediate + 20, 0, address, -INFINITY);
            EXPECT_EQ(unit->dsp()->getParameter(address), c.values[address]) << address;
            bool finite = true;
            for (int call = 0; call < 20; ++call) {
                ASSERT_EQ(driver.render(512), platform::noErr);
                for (uint32_t ch = 0; ch < 2; ++ch)
                    finite = finite && testsupport::allFinite(driver.output().floatChannelData()[ch], 512);
            }
            EXPECT_TRUE(finite) << address;
            EXPECT_EQ(unit->dsp()->getParameter(address), c.values[address]) << address;
        }
    }
}

// Half a second of noise, then a minute of silence: the output ends in exact zeros, not in a
// subnormal tail (61 s at 44.1 kHz per kernel, a few seconds in all).
TEST(SignalKernels, TheTailOfABurstReachesExactZero) {
    for (const auto& c : kernels()) {
        if (c.selfOscillates) continue;
        SCOPED_TRACE(name(c));
        auto unit = make(c);
        unit->setMaximumFramesToRender(4096);
        platform::UnitRenderDriver driver(unit);
        const auto burst = noiseBurst(22050, 12, 0.8f);
        driver.setSource([&](platform::NSInteger, int64_t time, AVAudioPCMBuffer& b) {
            for (uint32_t ch = 0; ch < b.format().channelCount(); ++ch)
                for (uint32_t i = 0; i < b.frameLength(); ++i)
                    b.floatChannelData()[ch][i] = size_t(time) + i < burst.size() ? burst[size_t(time) + i] : 0.0f;
        });
        int64_t lastNonZero = -1;
        for (int64_t t = 0; t < 61 * 44100; t += 4096) {
            ASSERT_EQ(driver.render(4096), platform::noErr);
            for (uint32_t ch = 0; ch < 2; ++ch)
                for (uint32_t i = 0; i < 4096; ++i)
                    if (driver.output().floatChannelData()[ch][i] != 0.0f) lastNonZero = t + i;
        }
        EXPECT_GE(lastNonZero, 0);
        EXPECT_LT(lastNonZero, 60 * 44100);
    }
}
