/*
 * Tests a stereo feedback reverb kernel and a two-input dry/wet mixer through complete audio
 * units. The reverb is compared with its own module run beside it, then checked for decay length,
 * clearing on reset and one-channel use. The mixer tests feed a separate signal to each bus and
 * compare with the expected weighted sum, including during a balance change and under bypass.
 * Helpers build the units and drive them block by block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "kernels/signal/CostelloReverbDSP.h"
#include "kernels/signal/DryWetMixerDSP.h"
#include "kernels/modules/CostelloReverb.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace testsupport;

namespace {

// Sets the output format first and then both parameters, so each caller gets a configured unit
// that has not rendered yet.
std::shared_ptr<TessalyAU> reverb(float feedback, float cutoff, double rate = 44100, uint32_t channels = 2) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "rvsc");
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, channels));
    unit->dsp()->setParameter(CostelloReverbDSP::feedbackAddress, feedback, false);
    unit->dsp()->setParameter(CostelloReverbDSP::cutoffFrequencyAddress, cutoff, false);
    return unit;
}

// Time in seconds until the impulse response's energy, in 20 ms windows, stays 30 dB below its peak.
double decayTime(float feedback) {
    const size_t n = 44100 * 4;
    std::vector<float> impulse(n, 0.0f);
    impulse[0] = 1.0f;
    auto r = renderUnit(reverb(feedback, 10000), {impulse}, n);
    const size_t window = 882;
    std::vector<double> energy;
    for (size_t w = 0; w + window <= n; w += window) {
        double e = 0;
        // Both output channels are summed, so the measure does not depend on which side a
        // reflection reaches.
        for (size_t i = w; i < w + window; ++i) e += double(r.out[0][i]) * r.out[0][i] + double(r.out[1][i]) * r.out[1][i];
        energy.push_back(e);
    }
    const double peak = *std::max_element(energy.begin(), energy.end());
    size_t last = 0;
    // Keeps the last window above the threshold instead of stopping at the first one below it,
    // because a reverb's energy can dip and rise again. The factor of 1e-3 is 30 dB in energy; if
    // window 49 is the last, the result is 1.0 s.
    for (size_t w = 0; w < energy.size(); ++w)
        if (energy[w] > peak * 1e-3) last = w;
    return double(last + 1) * double(window) / 44100.0;
}

// Renders the mixer with its own signal on each bus.
std::vector<std::vector<float>> mix(const std::shared_ptr<TessalyAU>& unit, const std::vector<float>& dry,
                                    const std::vector<float>& wet, uint32_t block = 512,
                                    const std::function<void(int)>& beforeBlock = nullptr) {
    platform::UnitRenderDriver driver(unit);
    driver.setSource([&](platform::NSInteger bus, int64_t time, AVAudioPCMBuffer& b) {
        const auto& signal = bus == 0 ? dry : wet;
        for (uint32_t c = 0; c < b.format().channelCount(); ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) {
                // The position comes from the render time, so the signal runs on across block
                // borders; past its end the source supplies zeros.
                const size_t k = size_t(time) + i;
                // Channel 1 carries the signal negated, so channel mix-ups show.
                b.floatChannelData()[c][i] = k < signal.size() ? (c == 1 ? -signal[k] : signal[k]) : 0.0f;
            }
    });
    const uint32_t channels = unit->outputBusses()[0]->format().channelCount();
    std::vector<std::vector<float>> out(channels);
    for (size_t done = 0, call = 0; done < dry.size(); ++call) {
        // The callback gets the index of the block about to be rendered, so a change made at call
        // 1 takes effect from frame 512 with the default block size.
        if (beforeBlock) beforeBlock(int(call));
        // The last block is cut to what is left of the dry signal, which sets the length of the
        // output.
        const uint32_t n = uint32_t(std::min<size_t>(block, dry.size() - done));
        driver.render(n);
        for (uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), driver.output().floatChannelData()[c], driver.output().floatChannelData()[c] + n);
        done += n;
    }
    return out;
}

}  // namespace

// The module's own tests hold it to the reverb's equations; the kernel must run it unchanged on
// both channels, with its parameters, at either rate.
TEST(CostelloReverbKernel, MatchesItsModuleFrameByFrameAtBothRates) {
    const int sizes44[8] = {2539, 2838, 3317, 3603, 3973, 4198, 2243, 1979};
    const int sizes48[8] = {2762, 3087, 3609, 3920, 4323, 4567, 2440, 2152};
    const int seeds[8] = {-17633, 13260, -25758, -22633, -21316, -25758, 13260, 18394};
    struct Case {
        int rate;
        float feedback, cutoff;
        const int* sizes;
    };
    for (const Case& c : {Case{44100, 0.85f, 6000, sizes44}, Case{48000, 0.6f, 4000, sizes48}}) {
        sp_context* sp = nullptr;
        sp_revsc* module = nullptr;
        sp_create(&sp);
        // The rate has to be in the context before the module's init, since the delay line sizes
        // checked below differ between the two rates.
        sp->sr = c.rate;
        sp_revsc_create(&module);
        sp_revsc_init(sp, module);
        for (int n = 0; n < 8; ++n) {
            ASSERT_EQ(module->delayLines[n].bufferSize, c.sizes[n]) << n;
            ASSERT_EQ(module->delayLines[n].seedVal, seeds[n]) << n;
        }
        module->feedback = c.feedback;
        module->lpfreq = c.cutoff;
        const auto left = noiseBurst(2000, 5, 0.7f), right = noiseBurst(2000, 6, 0.7f);
        std::vector<float> l = left, r = right;
        // Ten thousand zeros follow the burst, so the comparison covers the decaying tail as well
        // as the driven part.
        l.resize(12000, 0.0f);
        r.resize(12000, 0.0f);
        auto unit = reverb(c.feedback, c.cutoff, c.rate);
        auto out = renderUnit(unit, {l, r}, l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            float el, er;
            // The reference module advances one frame per pass and carries its state on, so the
            // loop has to visit the frames in order. One early mismatch would feed back into those
            // that follow.
            sp_revsc_compute(sp, module, &l[i], &r[i], &el, &er);
            ASSERT_NEAR(out.out[0][i], el, 1e-6) << c.rate << " at " << i;
            ASSERT_NEAR(out.out[1][i], er, 1e-6) << c.rate << " at " << i;
        }
        sp_revsc_destroy(&module);
        sp_destroy(&sp);
    }
}

TEST(CostelloReverbKernel, ZeroFeedbackAndSilenceStaySilent) {
    const auto x = noiseBurst(4096, 9);
    for (float feedback : {0.0f, 0.9f}) {
        // Two separate reasons for silence: with feedback 0 even a noise input yields nothing, and
        // with feedback 0.9 a silent input must not excite the delay lines.
        auto r = renderUnit(reverb(feedback, 8000), {feedback == 0 ? x : std::vector<float>(4096, 0.0f)}, 4096);
        for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(r.out[0][i], 0.0f) << feedback << " at " << i;
    }
}

TEST(CostelloReverbKernel, TheDecayGrowsWithTheFeedback) {
    const double t50 = decayTime(0.5f), t75 = decayTime(0.75f), t90 = decayTime(0.9f);
    // The times are compared as ratios, so the test fixes how the decay grows with feedback and
    // not its exact length.
    EXPECT_GT(t75, t50 * 1.5) << t50 << " " << t75;
    EXPECT_GT(t90, t75 * 1.5) << t75 << " " << t90;
    EXPECT_GT(t90, 1.0);
}

TEST(CostelloReverbKernel, ResetClearsTheTailOnTheRenderThreadWithoutNewMemory) {
    auto unit = reverb(0.9f, 10000);
    platform::UnitRenderDriver driver(unit);
    bool feed = true;
    driver.setSource([&](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = feed ? 0.3f : 0.0f;
    });
    // Fills the delay lines with 4,096 frames of a constant, so that there is a tail for the reset
    // to clear.
    for (int k = 0; k < 8; ++k) driver.render(512);
    auto& kernel = *static_cast<CostelloReverbDSP*>(unit->dsp());
    // The address of the module's delay memory is kept to show later that a reset clears it in
    // place and does not replace it.
    const void* buffer = kernel.module()->aux.ptr;
    feed = false;
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        // The reset and the following render are both inside the counting scope, so an allocation
        // is caught whichever of them does the clearing.
        unit->reset();
        driver.render(512);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    EXPECT_EQ(kernel.module()->aux.ptr, buffer);
    // The input is silent by now, so any sample left in the delay lines would show up as a value
    // other than 0.
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(driver.output().floatChannelData()[0][i], 0.0f) << i;

    // Resets from another thread while the unit renders never pull memory from under it.
    std::atomic<bool> done{false};
    feed = true;
    std::thread resetter([&] {
        while (!done) {
            unit->reset();
            std::this_thread::yield();
        }
    });
    for (int k = 0; k < 200; ++k) driver.render(256);
    // The flag must be set before the join, or the resetting thread would loop for ever and the
    // join would not return.
    done = true;
    resetter.join();
    EXPECT_EQ(kernel.module()->aux.ptr, buffer);
}

TEST(CostelloReverbKernel, AOneChannelFormatFeedsBothSidesAndKeepsTheLeft) {
    const auto x = noiseBurst(3000, 12);
    auto mono = renderUnit(reverb(0.8f, 5000, 44100, 1), {x}, x.size());
    auto stereo = renderUnit(reverb(0.8f, 5000), {x, x}, x.size());
    ASSERT_EQ(mono.out.size(), 1u);
    // Equal samples mean that the single input reached both reverb inputs: leaving the right one
    // silent would change the left output through the shared feedback.
    EXPECT_EQ(mono.out[0], stereo.out[0]);
}

TEST(DryWetMixerKernel, BalanceEndsMiddleAndOutOfRange) {
    const auto dry = noiseBurst(1024, 31), wet = noiseBurst(1024, 32);
    struct Case {
        float balance;
        float dryGain, wetGain;
    };
    // Outside 0...1 the balance holds the nearer end instead of doubling one input.
    for (const Case& c : {Case{0, 1, 0}, Case{1, 0, 1}, Case{0.5f, 0.5f, 0.5f}, Case{0.3f, 1.0f - 0.3f, 0.3f}, Case{-1, 1, 0},
                          Case{2, 0, 1}}) {
        auto unit = instantiateAudioUnit(KernelUnitForm::mixer, "dwmx");
        ASSERT_EQ(unit->inputBusses().count(), 2u);
        unit->dsp()->setParameter(DryWetMixerDSP::balanceAddress, c.balance, false);
        auto out = mix(unit, dry, wet);
        for (size_t i = 0; i < dry.size(); ++i) {
            // Exact equality requires the same fused step as the kernel, and the dry gain of the
            // 0.3 case is written as 1.0f - 0.3f to get the same float rounding.
            const float expected = std::fma(c.dryGain, dry[i], c.wetGain * wet[i]);
            ASSERT_EQ(out[0][i], expected) << c.balance << " at " << i;
            ASSERT_EQ(out[1][i], -expected) << c.balance << " at " << i;
        }
    }
}

TEST(DryWetMixerKernel, ABalanceChangeCrossfadesLinearlyWithOneGainPerFrame) {
    auto unit = instantiateAudioUnit(KernelUnitForm::mixer, "dwmx");
    // With dry at 1 and wet at 0 the output is the dry gain itself, so the ramp can be read
    // directly from the samples.
    std::vector<float> dry(2048, 1.0f), wet(2048, 0.0f);
    auto out = mix(unit, dry, wet, 512, [&](int call) {
        if (call == 1) unit->dsp()->setParameter(0, 1.0f, false);
    });
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(out[0][i], 1.0f);
    for (size_t k = 0; k < 881; ++k) {
        // The balance rises in 881 equal steps from the second block on: k = 0 gives 0, k = 440
        // about 0.499 and k = 880 about 0.9989. The ramp runs past the block border at frame
        // 1,024, so it also has to continue between render calls.
        const float b = std::fma(-1.0f / 881.0f, float(881 - k), 1.0f);
        ASSERT_NEAR(out[0][512 + k], 1.0f - b, 1e-6) << k;
        // Channel 1 carries the negated input, so exact mirroring shows that both channels used
        // the same gain in each frame.
        ASSERT_EQ(out[1][512 + k], -out[0][512 + k]) << k;
    }
    for (size_t i = 512 + 881; i < 2048; ++i) ASSERT_EQ(out[0][i], 0.0f) << i;
}

TEST(DryWetMixerKernel, BypassedItOutputsTheDryInputNotAStaleBuffer) {
    auto unit = instantiateAudioUnit(KernelUnitForm::mixer, "dwmx");
    unit->dsp()->setParameter(0, 0.7f, false);
    const auto dry = noiseBurst(1536, 41), wet = noiseBurst(1536, 42);
    // Bypass starts at the second block, after one block has been mixed, so earlier output exists
    // that could wrongly be repeated. At balance 0.7 a mixed block would also differ clearly from
    // the dry one.
    auto out = mix(unit, dry, wet, 512, [&](int call) { unit->setShouldBypassEffect(call >= 1); });
    for (size_t i = 512; i < dry.size(); ++i) {
        ASSERT_EQ(out[0][i], dry[i]) << i;
        ASSERT_EQ(out[1][i], -dry[i]) << i;
    }
}

TEST(DryWetMixerKernel, AOneChannelFormatWritesOnlyChannelZero) {
    auto unit = instantiateAudioUnit(KernelUnitForm::mixer, "dwmx");
    // Both input busses and the output are set to one channel, so the formats agree across the
    // whole unit.
    for (size_t b = 0; b < 2; ++b) unit->inputBusses()[b]->setFormat(*platform::AVAudioFormat::standard(44100, 1));
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(44100, 1));
    unit->dsp()->setParameter(0, 0.25f, false);
    const auto dry = noiseBurst(512, 51), wet = noiseBurst(512, 52);
    auto out = mix(unit, dry, wet);
    ASSERT_EQ(out.size(), 1u);
    for (size_t i = 0; i < dry.size(); ++i) ASSERT_EQ(out[0][i], std::fma(0.75f, dry[i], 0.25f * wet[i]));
}
