// The transient shaper: its detectors, the exact 10 ms look-ahead at 0 dB, the gain curve on a
// step and on a decaying tail against a direct evaluation of the detector chain, the gain
// ceiling, silence, non-finite input and an allocation-free reset.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "nodes/TransientShaper.h"
#include "nodes/TransientShaperDSP.h"
#include "sampler/TransientDetectors.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"
#include "tests/testsupport/nodes/ParameterTableCheck.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// Input and output get the same stereo format. The tests call this before they build the
// UnitRender.
void setShaperRate(const Node& node, double rate) {
    auto& unit = au(node);
    const auto format = *platform::AVAudioFormat::standard(rate, 2);
    unit.inputBusses()[0]->setFormat(format);
    unit.outputBusses()[0]->setFormat(format);
}

// The detector chain evaluated directly (double precision, one channel: both are fed the same).
std::vector<double> expectedGainDb(const std::vector<float>& x, double attack, double release) {
    // Running RMS over the last w samples, kept as a sum that gains the newest square and drops
    // the one leaving the window. It divides by w even before the window has filled, so a step
    // climbs gradually: after a quarter of the window it reads half its level.
    auto runningRMS = [](const std::vector<float>& in, size_t w) {
        std::vector<double> out(in.size());
        double sum = 0;
        for (size_t n = 0; n < in.size(); ++n) {
            sum += double(in[n]) * in[n];
            if (n >= w) sum -= double(in[n - w]) * in[n - w];
            // Subtracting squares can leave a tiny negative sum through rounding, and its square
            // root would be NaN.
            out[n] = std::sqrt(std::max(sum, 0.0) / double(w));
        }
        return out;
    };
    // Moves y towards v by 1 / d of the distance, with separate divisors for rising and falling. A
    // divisor below 2 jumps straight to v: from 0 to 1, a rise of 4 gives 0.25 and a rise of 0
    // gives 1.
    auto follow = [](double y, double v, double rise, double fall) {
        const double d = v >= y ? rise : fall;
        return d < 2 ? v : y + (v - y) / d;
    };
    // The windows are fixed sample counts, 10 ms and 20 ms at 44.1 kHz, and do not scale with the
    // rate.
    const auto a = runningRMS(x, 441), b = runningRMS(x, 882);
    std::vector<double> gain(x.size());
    double tracker = 0, smoother = 0, releaseTracker = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        // The tracker rises slowly and falls at once, so the level exceeds it only after an onset.
        // The smoother takes that excess immediately and lets it fade over 882 samples.
        tracker = follow(tracker, a[n], 882, 0);
        smoother = follow(smoother, std::max(a[n] - tracker, 0.0), 0, 882);
        // The mirror image for tails: this tracker jumps up with the level and sinks very slowly,
        // so its lead over the level grows while a sound decays.
        releaseTracker = follow(releaseTracker, b[n], 0, 44100);
        const double envRelease = std::max(releaseTracker - b[n], 0.0);
        // Only the upper side is limited, to 24 dB; cuts have no floor. For attack 40, a step to
        // 0.1 has a peak excess of about 0.072 and gives some 7 dB, while a step to 0.5 would pass
        // 36 dB and is held at 24.
        gain[n] = std::min(2.5 * attack * smoother + 2.5 * release * envRelease, 24.0);
    }
    return gain;
}

}  // namespace

TEST(TransientDetectors, RunningRMSAndSlewFollower) {
    rmsaverage rms;
    rmsaverage_init(&rms, 4);
    const float in[] = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    // With a window of 4 the result is the square root of k / 4, where k counts the ones still
    // inside: 1 to 4 while filling, then back down to 0.
    const float expected[] = {0.5f, std::sqrt(0.5f), std::sqrt(0.75f), 1, 1, std::sqrt(0.75f), std::sqrt(0.5f), 0.5f,
                              0, 0};
    for (size_t i = 0; i < std::size(in); ++i) {
        float out;
        rmsaverage_compute(&rms, &in[i], &out);
        EXPECT_NEAR(out, expected[i], 1e-6) << i;
    }
    rmsaverage one;
    // A window of one sample reduces the RMS to the absolute value.
    rmsaverage_init(&one, 1);
    float out, x = -0.3f;
    rmsaverage_compute(&one, &x, &out);
    EXPECT_FLOAT_EQ(out, 0.3f);
    // A large window lives on the heap; clearing keeps it there.
    rmsaverage big;
    rmsaverage_init(&big, 100000);
    EXPECT_TRUE(big.onHeap);
    // A request above the limit is cut down to kMaximumWindow.
    rmsaverage_init(&big, 1000000);
    EXPECT_EQ(big.window, rmsaverage::kMaximumWindow);

    struct StepCase {
        uint32_t rise, fall;
        float from, to;
        double expected;
    };
    // In the row with the huge divisor the step would be about 3e-17, too small to change a double
    // near 1, so the follower must land on its target instead of stalling just short of it.
    const StepCase steps[] = {
        {4, 0, 0, 1, 0.25f},      // rising: a quarter of the way
        {4, 0, 1, 0, 0},          // falling with divisor 0: a jump
        {0, 10, 0, 1, 1},         // rising with divisor 0: a jump
        {0, 10, 1, 0, 0.9},
        {4000000000u, 0, 1, 1.0000001f, double(1.0000001f)},  // no progress at the follower's precision: a jump
        {0, 44100, 0.5f, 0.4f, 0.5 + (double(0.4f) - 0.5) / 44100},  // a slow fall still moves
    };
    for (const StepCase& s : steps) {
        slide f{s.rise, s.fall, s.from};
        float y;
        slide_compute(&f, &s.to, &y);
        // The state is compared far more tightly than a float could hold, so it has to stay in
        // double precision; only the output is rounded to float.
        EXPECT_NEAR(f.last, s.expected, 1e-12) << s.rise << "/" << s.fall;
        EXPECT_EQ(y, float(f.last));
    }
}

TEST(TransientShaperNode, ParameterTable) {
    const auto dB = platform::kAudioUnitParameterUnit_Decibels;
    const ExpectedParameter rows[] = {
        {TransientShaper::inputAmountDef(), "inputAmount", "Input", "TransientShaperParameterInputAmount", 0, -60, 30, dB},
        {TransientShaper::attackAmountDef(), "attackAmount", "Attack", "TransientShaperParameterAttackAmount", 0, -40, 40,
         dB},
        {TransientShaper::releaseAmountDef(), "releaseAmount", "Release", "TransientShaperParameterReleaseAmount", 0,
         -40, 40, dB},
        {TransientShaper::outputAmountDef(), "outputAmount", "Output", "TransientShaperParameterOutputAmount", 0, -60, 30,
         dB},
    };
    for (const auto& row : rows) expectDefinition(row);
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].def.address, i);
}

// With the four amounts at 0 dB the gain must be exactly 1, so samples are compared for equality,
// not within a tolerance.
TEST(TransientShaperNode, AtZeroDecibelsTheOutputIsTheInputTenMillisecondsLater) {
    for (double rate : {44100.0, 48000.0}) {
        // The look-ahead follows the rate: 441 samples at 44.1 kHz and 480 at 48 kHz.
        const size_t delay = size_t(rate / 100);
        const auto in = testsupport::noise(4096, 2);
        TransientShaper shaper(nullptr);
        setShaperRate(shaper, rate);
        UnitRender r(shaper, {in, testsupport::noise(4096, 3)});
        ASSERT_TRUE(r.render(4096, 300));
        for (size_t i = 0; i < delay; ++i) ASSERT_EQ(r.out[0][i], 0.0f) << i;
        for (size_t i = delay; i < 4096; ++i) ASSERT_EQ(r.out[0][i], in[i - delay]) << rate << " at " << i;
        // The right channel carries different noise, so a swapped or shared delay line would show
        // here.
        EXPECT_EQ(r.out[1][delay + 10], r.input[1][10]);
    }
}

TEST(TransientShaperNode, GainFollowsTheDetectorChain) {
    // The signal maps a frame index to the input sample. Input and output amounts stay at 0 dB, so
    // the measured gain comes from attack and release alone.
    struct Case {
        const char* what;
        float attack, release;
        std::function<float(size_t)> signal;
    };
    const size_t onset = 1000, frames = 12000;
    const Case cases[] = {
        {"a quiet step, boosted", 40, 0, [&](size_t n) { return n >= onset ? 0.1f : 0.0f; }},
        {"a loud step, boosted up to the ceiling", 40, 0, [&](size_t n) { return n >= onset ? 0.5f : 0.0f; }},
        {"a step, its onset cut", -40, 0, [&](size_t n) { return n >= onset ? 0.5f : 0.0f; }},
        {"a decaying tail, cut", 0, -40,
         [&](size_t n) { return n < onset ? 0.5f : float(0.5 * std::exp(-double(n - onset) / 1500)); }},
    };
    for (const Case& c : cases) {
        std::vector<float> in(frames);
        for (size_t n = 0; n < frames; ++n) in[n] = c.signal(n);
        TransientShaper shaper(nullptr, 0, c.attack, c.release, 0);
        UnitRender r(shaper, {in});
        ASSERT_TRUE(r.render(frames));
        const auto expected = expectedGainDb(in, c.attack, c.release);
        double worst = 0, peak = -1e9, last = 0;
        // Output frame n carries input n - 441 but is scaled by the gain computed at n. The
        // detectors are thus 441 samples ahead of the audio they shape.
        for (size_t n = 441; n < frames; ++n) {
            const float delayed = in[n - 441];
            // Near-silent input is skipped, since the ratio below would divide by zero before the
            // step.
            if (std::fabs(delayed) < 1e-4f) continue;
            const double measured = 20 * std::log10(std::fabs(r.out[0][n] / delayed));
            worst = std::max(worst, std::fabs(measured - expected[n]));
            peak = std::max(peak, measured);
            last = measured;
        }
        EXPECT_LT(worst, 0.05) << c.what;
        if (&c == &cases[0]) {
            // The windows count samples, not time: at 48 kHz the same gain, behind a 480-sample look-ahead.
            TransientShaper at48(nullptr, 0, c.attack, c.release, 0);
            setShaperRate(at48, 48000);
            UnitRender r48(at48, {in});
            ASSERT_TRUE(r48.render(frames));
            // Starting where the delayed step arrives keeps the divisor at 0.1. The expected curve
            // is reused unchanged, because the detector windows do not depend on the rate.
            for (size_t n = onset + 480; n < frames; n += 97)
                EXPECT_NEAR(20 * std::log10(r48.out[0][n] / in[n - 480]), expected[n], 0.05) << n;
        }
        EXPECT_LE(peak, 24.0 + 1e-3) << c.what;
        if (c.attack > 0) {
            EXPECT_GT(peak, 3.0) << c.what << ": the onset is boosted";
            EXPECT_LT(std::fabs(last), 0.5) << c.what << ": and the boost fades";
        }
    }
}

TEST(TransientShaperNode, SilenceStaysSilentAndNonFiniteInputDoesNotStay) {
    // Input, attack and output amounts are at or near their maximum, so any residue in the delay
    // or the detectors would be amplified.
    TransientShaper shaper(nullptr, 30, 40, -40, 30);
    std::vector<float> in(20000, 0.0f);
    for (size_t i = 5000; i < 5100; ++i) in[i] = std::numeric_limits<float>::quiet_NaN();
    in[5100] = std::numeric_limits<float>::infinity();
    UnitRender r(shaper, {in});
    ASSERT_TRUE(r.render(20000));
    // The first NaN enters at 5000 and would leave the look-ahead at 5441, so before that the
    // output must be exactly zero.
    for (size_t i = 0; i < 5441; ++i) ASSERT_EQ(r.out[0][i], 0.0f) << i;
    // The infinity enters at 5100 and would leave the delay at 5541; the longer, 882-sample window
    // has passed it by 5982. From 6000 on nothing of it may remain.
    for (size_t i = 6000; i < 20000; ++i) ASSERT_EQ(r.out[0][i], 0.0f) << i;
}

TEST(TransientShaperNode, ResetClearsWithoutAllocating) {
    TransientShaper shaper(nullptr, 0, 20, 0, 0);
    UnitRender r(shaper, {testsupport::noise(4096, 9)});
    ASSERT_TRUE(r.render(2048));
    // The input turns silent before the reset, so any sound in the next block could only come from
    // state kept from the noise.
    r.setInput({std::vector<float>(8192, 0.0f)});
    au(shaper).dsp()->reset();
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        r.driver.render(512);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // Old noise in the look-ahead would come out within its 441 frames, so a block of 512 covers
    // all of it.
    for (uint32_t i = 0; i < 512; ++i) EXPECT_EQ(r.driver.output().floatChannelData()[0][i], 0.0f) << i;
}

TEST(TransientShaperNode, EveryParameterAtEachEndOfItsRangeStaysFinite) {
    // The detector windows are sample counts, so the extreme rates stretch them: 441 samples last
    // about 55 ms at 8 kHz and 2.3 ms at 192 kHz.
    for (double rate : {8000.0, 44100.0, 192000.0}) {
        // Each bit of corner picks the upper end for one amount. Corner 5 sets bits 0 and 2: input
        // 30, attack -40, release 40, output -60.
        for (int corner = 0; corner < 16; ++corner) {
            // Every combination of the four amounts at their ends.
            TransientShaper shaper(nullptr, corner & 1 ? 30.0f : -60.0f, corner & 2 ? 40.0f : -40.0f,
                                   corner & 4 ? 40.0f : -40.0f, corner & 8 ? 30.0f : -60.0f);
            setShaperRate(shaper, rate);
            std::vector<float> in = testsupport::noise(size_t(rate * 0.1), 41, 1.0f);
            in.resize(in.size() * 2, 0.0f);  // then silence: the release side
            UnitRender r(shaper, {in});
            ASSERT_TRUE(r.render(in.size()));
            EXPECT_TRUE(testsupport::allFinite(r.out[0]) && testsupport::allFinite(r.out[1])) << rate << " " << corner;
        }
    }
}

TEST(TransientShaperNode, OneChannelFormatShapesThatChannelOnly) {
    TransientShaper shaper(nullptr);
    auto& unit = au(shaper);
    const auto mono = *platform::AVAudioFormat::standard(44100, 1);
    unit.inputBusses()[0]->setFormat(mono);
    unit.outputBusses()[0]->setFormat(mono);
    const auto in = testsupport::noise(2048, 8);
    UnitRender r(shaper, {in});
    ASSERT_TRUE(r.render(2048));
    // A mono format must yield a single output channel, with the same exact 441-sample delay as in
    // stereo.
    ASSERT_EQ(r.out.size(), 1u);
    for (size_t i = 441; i < 2048; ++i) ASSERT_EQ(r.out[0][i], in[i - 441]) << i;
}
