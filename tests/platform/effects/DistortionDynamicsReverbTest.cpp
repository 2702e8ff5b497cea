// Measured behaviour of the distortion, dynamics and reverb units.
#include <gtest/gtest.h>

#include <deque>

#include "platform/effects/DistortionUnit.h"
#include "platform/effects/DynamicsUnit.h"
#include "platform/effects/ReverbUnit.h"
#include "tests/testsupport/platform/effects/EffectTestSupport.h"

using namespace platform;
using namespace testsupport;
using D = DistortionDSP;

namespace {

// Distortion with every stage mix at 0 and the soft clipper all but transparent, so one stage
// can be switched on at a time.
class DistortionStage : public ::testing::Test {
protected:
    // At -80 dB the clip's drive is 0.0001, where tanh is a straight line as far as float can
    // tell. With the final mix at 100 the output is the stages' result with no dry signal added.
    void SetUp() override {
        dsp.prepare(kRate, 1, kBlock);
        for (auto mix : {D::delayMix, D::ringModMix, D::decimationMix, D::polynomialMix}) dsp.setParameter(mix, 0);
        dsp.setParameter(D::softClipGain, -80);
        dsp.setParameter(D::finalMix, 100);
    }
    DistortionDSP dsp;
};

}  // namespace

TEST_F(DistortionStage, RaisingTheCubicTermRaisesTheThirdHarmonic) {
    dsp.setParameter(D::polynomialMix, 100);
    dsp.setParameter(D::linearTerm, 1);
    dsp.setParameter(D::squaredTerm, 0);
    const Signal in = sine(1000.0, 0.5, 9600);
    dsp.setParameter(D::cubicTerm, 0);
    // Measures the second half only, 4800 frames or 100 whole cycles of the tone, so the start of
    // the render does not count.
    const double before = amplitudeAt(renderMono(dsp, in), 3000.0, 4800, 4800);
    // Drops the running state but keeps the parameters: the polynomial mix set above must still
    // apply to the second render.
    dsp.reset();
    dsp.setParameter(D::cubicTerm, 20);
    const Signal out = renderMono(dsp, in);
    const double after = amplitudeAt(out, 3000.0, 4800, 4800);
    EXPECT_GE(db(after), db(before) + 20.0);
    // cubic term c gives c * a^3 / 4 at the third harmonic.
    EXPECT_NEAR(after, 20 * 0.125 / 4, 0.02);
    // A cubic term makes odd harmonics only, so with the squared term at 0 nothing may appear at
    // 2000 Hz.
    EXPECT_LT(amplitudeAt(out, 2000.0, 4800, 4800), 1e-3);
}

TEST_F(DistortionStage, SquaredTermMakesTheSecondHarmonic) {
    dsp.setParameter(D::polynomialMix, 100);
    dsp.setParameter(D::cubicTerm, 0);
    dsp.setParameter(D::squaredTerm, 4);
    const Signal out = renderMono(dsp, sine(1000.0, 0.5, 9600));
    // Squaring a sine of amplitude a puts a * a / 2 at twice its frequency, here 4 x 0.25 / 2 =
    // 0.5.
    EXPECT_NEAR(amplitudeAt(out, 2000.0, 4800, 4800), 4 * 0.25 / 2, 0.02);
}

TEST_F(DistortionStage, RingModulatorMovesTheToneToSumAndDifference) {
    dsp.setParameter(D::ringModMix, 100);
    dsp.setParameter(D::ringModFreq1, 200);
    dsp.setParameter(D::ringModBalance, 0);
    const Signal out = renderMono(dsp, sine(1000.0, 0.5, 9600));
    // The product of two sines is half their difference tone and half their sum tone: 0.5 at 1000
    // Hz times the 200 Hz oscillator gives 0.25 each at 800 and 1200 Hz. Fully mixed in, none of
    // the original tone remains.
    EXPECT_NEAR(amplitudeAt(out, 800.0, 4800, 4800), 0.25, 0.01);
    EXPECT_NEAR(amplitudeAt(out, 1200.0, 4800, 4800), 0.25, 0.01);
    EXPECT_LT(amplitudeAt(out, 1000.0, 4800, 4800), 1e-3);

    // Balance 100 switches to the second oscillator.
    dsp.reset();
    dsp.setParameter(D::ringModBalance, 100);
    dsp.setParameter(D::ringModFreq2, 400);
    const Signal second = renderMono(dsp, sine(1000.0, 0.5, 9600));
    // With the second oscillator at 400 Hz the lower tone moves to 600 Hz. Silence at 800 Hz shows
    // that the first oscillator no longer takes part.
    EXPECT_NEAR(amplitudeAt(second, 600.0, 4800, 4800), 0.25, 0.01);
    EXPECT_LT(amplitudeAt(second, 800.0, 4800, 4800), 1e-3);
}

TEST_F(DistortionStage, DecimationAndRoundingAddDistortion) {
    const Signal in = sine(1000.0, 0.5, 9600);
    // Resets first, so that the order of the calls below has no influence on their results.
    auto residual = [&](float decimation, float rounding) {
        dsp.reset();
        dsp.setParameter(D::decimationMix, 100);
        dsp.setParameter(D::decimation, decimation);
        dsp.setParameter(D::rounding, rounding);
        const Signal out = renderMono(dsp, in);
        // What is left after removing the fundamental (THD+N).
        const double fundamental = amplitudeAt(out, 1000.0, 4800, 4800);
        // Total power minus the power of the fundamental: a clean sine of 0.5 has 0.125 - 0.25 / 2
        // = 0. Rounding can push the difference slightly below 0, which max() catches before the
        // square root.
        return std::sqrt(std::max(0.0, rms(out, 4800, 4800) * rms(out, 4800, 4800) - fundamental * fundamental / 2));
    };
    // The stage is fully mixed in here as well, so a low result shows that settings of 0 leave the
    // signal alone rather than that the stage was off.
    const double clean = residual(0, 0);
    EXPECT_LT(clean, 1e-4);
    EXPECT_GT(residual(100, 0), 0.05);
    EXPECT_GT(residual(0, 100), 0.05);
    EXPECT_GT(residual(50, 0), clean + 0.01);
}

TEST_F(DistortionStage, DelayStageEchoesWithDecay) {
    dsp.setParameter(D::delayMix, 100);
    dsp.setParameter(D::delay, 10);  // 480 frames
    dsp.setParameter(D::decay, 2);
    const Signal out = renderMono(dsp, impulse(2400, 0.5f));
    // At a delay mix of 100 the direct impulse is gone, and the first sound is the echo.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[480], 0.5f, 1e-3f);
    // The second echo has passed the feedback once: 0.5 x exp(-0.5) = 0.303.
    EXPECT_NEAR(out[960], 0.5f * std::exp(-0.5f), 1e-3f);
}

TEST_F(DistortionStage, FinalMixZeroGivesTheInputWhateverTheStages) {
    // A new unit, because the fixture's has its stages turned down and would prove little here.
    DistortionDSP fresh;  // every stage at its default
    fresh.prepare(kRate, 2, kBlock);
    fresh.setParameter(D::finalMix, 0);
    const Signal in = sine(700.0, 0.9, 4800);
    const Channels out = render(fresh, Channels{in, in});
    // Exact equality: at a final mix of 0 the input has to come through bit for bit, not just
    // closely.
    EXPECT_EQ(out[0], in);
    EXPECT_EQ(out[1], in);
}

// A unit that was fully dry keeps its echo line, oscillators and hold running: once the mix
// comes back it sounds as if it had been mixed in all along, and a glide brings it in smoothly.
TEST_F(DistortionStage, ComingBackFromFullyDryKeepsEveryStageInStep) {
    // Both units must get identical settings, as their outputs are compared exactly. A delay of
    // 7.3 ms is 350.4 frames, so the echo line has to interpolate as well.
    const auto everyStage = [](DistortionDSP& d) {
        d.prepare(kRate, 1, kBlock);
        for (auto mix : {D::delayMix, D::ringModMix, D::decimationMix, D::polynomialMix}) d.setParameter(mix, 50);
        d.setParameter(D::delay, 7.3f);
        d.setParameter(D::rounding, 40);
        d.setParameter(D::decimation, 63);
        d.setParameter(D::ringModFreq1, 310);
        d.setParameter(D::finalMix, 100);
    };
    const Signal in = sine(440.0, 0.7, 4800);
    // Cut from one tone, so the phase runs on from head to tail and the units see a continuous
    // input.
    const Signal head(in.begin(), in.begin() + 2400), tail(in.begin() + 2400, in.end());
    DistortionDSP wet, dry;
    everyStage(wet);
    everyStage(dry);
    // The third argument applies the value at once; false, used further down, lets it glide. Here
    // the very first frame has to be fully dry.
    dry.setParameter(D::finalMix, 0, true);
    // Rendered only to advance the wet unit's state by the same 2400 frames; its output is not
    // needed.
    renderMono(wet, head);
    EXPECT_EQ(renderMono(dry, head), head);
    dry.setParameter(D::finalMix, 100, true);
    EXPECT_EQ(renderMono(dry, tail), renderMono(wet, tail));

    // Gliding in, no step is larger than the dry or the wet signal's own.
    const auto largestStep = [](const Signal& s, float before) {
        // Starts from the sample before s, so a jump at the seam between two renders counts too.
        float step = std::fabs(s[0] - before);
        for (size_t i = 1; i < s.size(); ++i) step = std::max(step, std::fabs(s[i] - s[i - 1]));
        return step;
    };
    DistortionDSP glided, reference;
    everyStage(glided);
    everyStage(reference);
    glided.setParameter(D::finalMix, 0, true);
    renderMono(glided, head);
    // The reference is wet from the first frame and renders head and tail in one call, so its last
    // sample belongs to the same moment as the glided unit's.
    const Signal wetTail = renderMono(reference, in);
    glided.setParameter(D::finalMix, 100, false);
    const Signal out = renderMono(glided, tail);
    // The bound is the larger of the steps the dry and the wet signal make by themselves. The 1e-3
    // added below leaves room for the movement of the mix.
    const float own = std::max(largestStep(in, 0), largestStep(wetTail, 0));
    // The glided unit was fully dry over head, so its last output there was head.back().
    EXPECT_LE(largestStep(out, head.back()), own + 1e-3f);
    // The glide must be over by the end of the tail, after which the output equals the fully wet
    // one exactly.
    EXPECT_EQ(out.back(), wetTail.back());
}

// With every stage before the clip mixed out, the echo line, oscillators and hold still run:
// mixed back in, the stages sound as if they had been on all along.
TEST_F(DistortionStage, StagesMixedOutUnderTheClipKeepTheirStateInStep) {
    // toggled lists the mixes that go out and come back; the other stage mixes stay at 0 in both
    // units.
    struct Case {
        const char* name;
        std::vector<uint64_t> toggled;
        float decimation;
    };
    const Case cases[] = {
        {"echo, ring and polynomial", {D::delayMix, D::ringModMix, D::polynomialMix}, 63},
        {"decimation at a fraction of the rate", {D::decimationMix}, 90},
        {"decimation at the full rate", {D::decimationMix}, 0},
    };
    const Signal in = sine(440.0, 0.7, 4800);
    const Signal head(in.begin(), in.begin() + 2400), tail(in.begin() + 2400, in.end());
    // The soft clip's 6 dB as a factor, about 1.995.
    const double gain = std::pow(10.0, 6.0 / 20.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stages = [&](DistortionDSP& d, float mix) {
            for (auto m : c.toggled) d.setParameter(m, mix, true);
        };
        DistortionDSP on, off;
        for (DistortionDSP* d : {&on, &off}) {
            d->prepare(kRate, 1, kBlock);
            for (auto m : {D::delayMix, D::ringModMix, D::decimationMix, D::polynomialMix}) d->setParameter(m, 0);
            d->setParameter(D::delay, 7.3f);
            d->setParameter(D::ringModFreq1, 310);
            d->setParameter(D::decimation, c.decimation);
            d->setParameter(D::rounding, 40);
            d->setParameter(D::softClipGain, 6);
            d->setParameter(D::finalMix, 100);
            stages(*d, 50);
        }
        // Both units were set up alike; only now does one of them lose its stages, at once and
        // before the first frame.
        stages(off, 0);
        renderMono(on, head);
        // Calls of 203 frames, so the unit that skips stages is also tested with call boundaries
        // in odd places: eleven full calls and one of 167.
        const Signal clippedHead = renderMono(off, head, 203);
        // With the stages out only the clip is left. Dividing by tanh(gain) scales it so that an
        // input of 1 gives an output of 1.
        for (size_t i = 0; i < head.size(); ++i)
            ASSERT_NEAR(clippedHead[i], std::tanh(gain * head[i]) / std::tanh(gain), 1e-6) << i;
        stages(off, 50);
        // Any stage that stood still during head would be out of step here, and exact equality
        // would fail.
        EXPECT_EQ(renderMono(off, tail), renderMono(on, tail));
    }
}

// Mixed out, the channels' states step together (their phases once, their echo lines side by
// side) yet each keeps its own: mixed back in, every channel sounds as the unit that was on all
// along, for an even and an odd number of channels, short and long delays, whole-rate and
// fractional holds (steps above and below a half), fully dry or the clip alone.
TEST(DistortionChannels, MixedOutStatesOfSeveralChannelsStayInStepAndApart) {
    // 2 x 2 x 4 x 2 x 2 = 64 combinations. The delays are 4.8 and 350.4 frames at 48 kHz, both
    // fractional.
    for (uint32_t channels : {2u, 3u})
        for (float delay : {0.1f, 7.3f})
            for (float decimation : {0.0f, 0.005f, 30.0f, 90.0f})
                for (float finalMix : {0.0f, 100.0f})
                    for (bool echoAndRing : {true, false}) {
                    // Mixed out, the hold takes the dry sample: the echo and ring toggle with the
                    // decimation out, the decimation alone.
                    const std::vector<uint64_t> toggled = echoAndRing ? std::vector<uint64_t>{D::delayMix, D::ringModMix}
                                                                      : std::vector<uint64_t>{D::decimationMix};
                    SCOPED_TRACE(testing::Message() << channels << " channels, delay " << delay << ", decimation "
                                                    << decimation << ", final mix " << finalMix
                                                    << (echoAndRing ? ", echo and ring" : ", decimation"));
                    Channels head, tail;
                    for (uint32_t c = 0; c < channels; ++c) {
                        // Each channel gets its own pitch and level (300 Hz at 0.4, 470 Hz at 0.6,
                        // 640 Hz at 0.8), so state that leaked from one channel to another would
                        // change the result.
                        const Signal in = sine(300.0 + 170.0 * c, 0.4 + 0.2 * c, 4800);
                        head.emplace_back(in.begin(), in.begin() + 2400);
                        tail.emplace_back(in.begin() + 2400, in.end());
                    }
                    const auto stages = [&](DistortionDSP& d, float mix) {
                        for (auto m : toggled) d.setParameter(m, mix, true);
                    };
                    DistortionDSP on, off;
                    for (DistortionDSP* d : {&on, &off}) {
                        d->prepare(kRate, channels, kBlock);
                        for (auto m : {D::delayMix, D::ringModMix, D::decimationMix, D::polynomialMix})
                            d->setParameter(m, 0);
                        d->setParameter(D::delay, delay);
                        d->setParameter(D::ringModFreq1, 310);
                        d->setParameter(D::ringModFreq2, 1250);
                        d->setParameter(D::decimation, decimation);
                        d->setParameter(D::rounding, 40);
                        d->setParameter(D::softClipGain, 6);
                        d->setParameter(D::finalMix, 100);
                        stages(*d, 50);
                    }
                    stages(off, 0);
                    // 0 makes the unit fully dry, 100 leaves the clip working alone: two different
                    // ways of having the stages mixed out.
                    off.setParameter(D::finalMix, finalMix, true);
                    render(on, head);
                    const Channels offHead = render(off, head, 203);
                    // Only the fully dry unit returns its input. With the final mix at 100 the
                    // clip has shaped the signal, so there is nothing to compare with head.
                    if (finalMix == 0.0f) {
                        EXPECT_EQ(offHead, head);
                    }
                    stages(off, 50);
                    off.setParameter(D::finalMix, 100, true);
                    const Channels expected = render(on, tail), got = render(off, tail);
                    for (uint32_t c = 0; c < channels; ++c) EXPECT_EQ(got[c], expected[c]) << "channel " << c;
                    // Guards the test itself: if the channels were equal, mixed-up states could go
                    // unnoticed.
                    EXPECT_NE(expected[0], expected[1]);
                }
}

// The mixed-out hold steps its phase by h + (step - 1) where the unit's own loop takes
// (h - 1) + step: within h in [1, 2] and a step in [0.5, 1] both round the same exact sum.
TEST(DistortionHold, ThePhaseStepsAlikeInBothOrdersWhereTheFastLoopRuns) {
    // A fixed seed, so a failing pair turns up again on each run.
    uint32_t bits = 99;
    const auto uniform = [&bits](float lo, float hi) {
        bits = bits * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float(bits >> 8) / 16777216.0f);
    };
    // The corners of both ranges, and the floats just inside an end, where rounding is most likely
    // to differ. For h = 2 and step = 0.5 both orders give 1.5.
    std::vector<std::pair<float, float>> cases{{1.0f, 0.5f}, {2.0f, 0.5f}, {1.0f, 1.0f}, {2.0f, 1.0f},
                                               {std::nextafter(2.0f, 0.0f), std::nextafter(0.5f, 1.0f)}};
    for (int k = 0; k < 1000000; ++k) cases.emplace_back(uniform(1.0f, 2.0f), uniform(0.5f, 1.0f));
    // Compared with ==, as one differing bit would let the two loops' phases drift apart.
    for (auto [h, step] : cases) ASSERT_EQ((h - 1.0f) + step, h + (step - 1.0f)) << h << " " << step;
}

// The soft clip's tanh: close to std::tanh everywhere (-128 dB of full scale), odd, within ±1, and
// a value that is not a number stays one.
TEST(DistortionSoftClip, TanhApproximationFollowsTanh) {
    double worst = 0;
    // A step of 1/4096 is exact in binary, so the loop hits 0 and the whole numbers exactly and x
    // converts to float without loss.
    for (double x = -20; x <= 20; x += 1.0 / 4096) {
        const float f = float(x), t = dsp::tanhApproximation(f);
        worst = std::max(worst, std::fabs(double(t) - std::tanh(double(f))));
        ASSERT_EQ(t, -dsp::tanhApproximation(-f)) << x;
        ASSERT_LE(std::fabs(t), 1.0f) << x;
    }
    EXPECT_LT(worst, 4e-7);
    EXPECT_EQ(dsp::tanhApproximation(0.0f), 0.0f);
    // Near 0 the absolute bound above says nothing, since returning 0 would meet it. This asks for
    // a relative error of at most one in a million.
    EXPECT_NEAR(dsp::tanhApproximation(1e-20f), 1e-20f, 1e-26f);
    EXPECT_TRUE(std::isnan(dsp::tanhApproximation(std::nanf(""))));
    // Infinity must give the saturated value already reached at 100, not a NaN from a division of
    // infinities.
    EXPECT_EQ(dsp::tanhApproximation(INFINITY), dsp::tanhApproximation(100.0f));
}

// Runs of four and single frames clip alike: a call's length does not change the sound.
TEST_F(DistortionStage, SoftClipIsTheSameWhateverTheCallLength) {
    dsp.setParameter(D::softClipGain, 12);
    dsp.setParameter(D::finalMix, 70);
    DistortionDSP framewise;
    framewise.prepare(kRate, 1, kBlock);
    // Repeats the fixture's setup by hand, since the two units may differ only in their call
    // length.
    for (auto mix : {D::delayMix, D::ringModMix, D::decimationMix, D::polynomialMix}) framewise.setParameter(mix, 0);
    framewise.setParameter(D::softClipGain, 12);
    framewise.setParameter(D::finalMix, 70);
    const Signal in = sine(300.0, 0.8, 1000);
    // 203 = 50 x 4 + 3, so a call ends in single frames after its runs of four, while the other
    // unit handles single frames only.
    EXPECT_EQ(renderMono(dsp, in, 203), renderMono(framewise, in, 1));
}

TEST_F(DistortionStage, DefaultSoftClipIsGentleAndBounded) {
    dsp.setParameter(D::softClipGain, -6);
    const Signal quiet = renderMono(dsp, sine(1000.0, 0.01, 4800));
    // For small signals the clip's gain is g / tanh(g). At -6 dB g is 0.501, which gives 1.08 or
    // about 0.7 dB, inside the 1 dB allowed.
    EXPECT_NEAR(db(amplitudeAt(quiet, 1000.0, 0, 4800) / 0.01), 0.0, 1.0);
    // 20 dB of drive on an amplitude of 4 pushes tanh to its limit, so the peak may exceed 1 by
    // rounding only.
    dsp.setParameter(D::softClipGain, 20);
    const Signal loud = renderMono(dsp, sine(1000.0, 4.0, 4800));
    EXPECT_LE(peak(loud, 0, loud.size()), 1.0f + 1e-6f);
}

// ---------------------------------------------------------------------------

TEST(DynamicsProcessorUnit, MetersReportGainReductionOnALoudInput) {
    DynamicsProcessorDSP dsp;
    dsp.prepare(kRate, 2, kBlock);
    // Entries 7, 8 and 9 are read below as gain change, input level and output level, so this test
    // depends on the order of the table.
    const auto table = dsp.parameters();
    const Signal loud = sine(1000.0, 0.5, static_cast<size_t>(0.3 * kRate));  // -6 dBFS
    const Channels out = render(dsp, Channels{loud, loud});
    // Skips the first 0.2 s and measures the last 0.1 s, when the gain has settled.
    const size_t from = static_cast<size_t>(0.2 * kRate);
    EXPECT_LT(rms(out[0], from, 4800), rms(loud, from, 4800) * 0.5);
    const float amount = dsp.getParameter(table[7].address);
    const float inLevel = dsp.getParameter(table[8].address);
    const float outLevel = dsp.getParameter(table[9].address);
    EXPECT_LT(amount, -3.0f);
    EXPECT_NEAR(inLevel, -6.0f, 1.5f);
    // The gain change is negative when the unit compresses, so the output level is the input level
    // plus the amount.
    EXPECT_NEAR(outLevel, inLevel + amount, 0.01f);
    // The output never passes threshold + head room.
    EXPECT_LE(outLevel, -20.0f + 5.0f);
}

TEST(DynamicsProcessorUnit, QuietInputPassesAndMasterGainApplies) {
    DynamicsProcessorDSP dsp;
    dsp.prepare(kRate, 1, kBlock);
    const Signal quiet = sine(1000.0, 0.01, 9600);  // -40 dBFS: between the knees
    Signal out = renderMono(dsp, quiet);
    // Exactly 0: between the knees the curve applies no gain change at all.
    EXPECT_EQ(dsp.getParameter(DynamicsProcessorDSP::compressionAmount), 0.0f);
    EXPECT_NEAR(amplitudeAt(out, 1000.0, 4800, 4800), 0.01, 1e-4);
    dsp.setParameter(DynamicsProcessorDSP::masterGain, 6);
    out = renderMono(dsp, quiet);
    EXPECT_NEAR(db(amplitudeAt(out, 1000.0, 4800, 4800) / 0.01), 6.0, 0.1);
}

TEST(DynamicsProcessorUnit, StaticCurveCompressesAboveAndExpandsBelow) {
    // The static curve depends on the parameters alone, so this unit is not prepared and renders
    // nothing.
    DynamicsProcessorDSP dsp;
    dsp.setParameter(DynamicsProcessorDSP::threshold, -10);
    dsp.setParameter(DynamicsProcessorDSP::headRoom, 6);
    dsp.setParameter(DynamicsProcessorDSP::expansionThreshold, 40);  // knee at -60 dBFS
    dsp.setParameter(DynamicsProcessorDSP::expansionRatio, 3);
    EXPECT_EQ(dsp.gainChangeDb(-30), 0.0f);
    float previous = -100;
    // From the threshold up to 30 dB above it, the output has to stay below threshold plus head
    // room, -4 dB, and may not fall as the input rises.
    for (float level = -10; level <= 20; level += 2) {
        const float outLevel = level + dsp.gainChangeDb(level);
        EXPECT_LT(outLevel, -10.0f + 6.0f);
        EXPECT_GE(outLevel, previous);
        previous = outLevel;
    }
    // 10 dB below the knee become 30 dB at a ratio of 3, so the gain change is -20 dB.
    EXPECT_NEAR(dsp.gainChangeDb(-70), -20.0f, 1e-4f);
}

TEST(PeakLimiterUnit, HoldsALoudSineUnderFullScaleAfterItsAttack) {
    PeakLimiterDSP dsp;
    dsp.prepare(kRate, 2, kBlock);
    const Signal loud = sine(440.0, 2.0, 48000);  // +6 dBFS
    const Channels out = render(dsp, Channels{loud, loud});
    // The look-ahead plus 30 ms: 576 + 1440 = 2016 frames at 48 kHz.
    const size_t settle = dsp.lookAheadFrames() + static_cast<size_t>(0.03 * kRate);
    // The ceiling holds from the first frame, attack included. The check after it makes sure the
    // limiter does not meet it by turning the signal down too far.
    for (size_t i = 0; i < out[0].size(); ++i) ASSERT_LE(std::fabs(out[0][i]), 1.0f) << "frame " << i;
    EXPECT_GT(peak(out[0], settle, out[0].size() - settle), 0.9f);

    // Pre-gain drives a quiet signal into the ceiling as well.
    PeakLimiterDSP driven;
    driven.prepare(kRate, 1, kBlock);
    // 40 dB is a factor of 100, so the sine of 0.1 reaches 10 before limiting.
    driven.setParameter(PeakLimiterDSP::preGain, 40);
    const Signal hot = renderMono(driven, sine(440.0, 0.1, 24000));
    EXPECT_LE(peak(hot, 0, hot.size()), 1.0f);
    EXPECT_GT(peak(hot, 12000, 12000), 0.9f);
}

TEST(PeakLimiterUnit, PassesAQuietSignalUnchangedButDelayed) {
    PeakLimiterDSP dsp;
    dsp.prepare(kRate, 1, kBlock);
    const Signal in = sine(440.0, 0.5, 9600);
    const Signal out = renderMono(dsp, in);
    const size_t lag = dsp.lookAheadFrames();
    EXPECT_EQ(lag, static_cast<size_t>(std::lround(0.012 * kRate)));
    // The signal stays below full scale, so the gain remains 1 and the output is the input 576
    // frames later.
    for (size_t i = lag; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i - lag], 1e-6f);
}

TEST(PeakLimiterUnit, RecoversAfterAPeakWithinTheDecayTime) {
    PeakLimiterDSP dsp;
    dsp.prepare(kRate, 1, kBlock);
    // A constant level makes the gain visible directly: the output divided by 0.25.
    Signal in(24000, 0.25f);
    in[1000] = 4.0f;  // a single spike
    const Signal out = renderMono(dsp, in);
    const size_t lag = dsp.lookAheadFrames();
    // The spike needs a gain of 1 / 4, and the look-ahead has to reach it by the time the delayed
    // spike comes out: 4 x 0.25 = 1.
    EXPECT_NEAR(out[1000 + lag], 1.0f, 1e-3f);
    // Well after decayTime (24 ms) the steady level is back.
    EXPECT_NEAR(out[1000 + lag + static_cast<size_t>(0.2 * kRate)], 0.25f, 1e-3f);
}

namespace {

// The limiter's step written plainly: the sliding minimum's queue and the box average walked every
// frame, at the default settings (0 dB pre-gain).
Signal limitedPlainly(const Signal& x, size_t lookAhead, double rate) {
    // One more than the look-ahead, so the window covers the sample now leaving the delay as well
    // as the newest one.
    const size_t window = lookAhead + 1;
    // The share of the remaining distance covered per frame for a time constant of 24 ms, 1152
    // frames at 48 kHz: about 0.00087.
    const float release = static_cast<float>(1.0 - std::exp(-1.0 / (0.024 * rate)));
    // Pairs of gain and frame number. The gains increase from front to back, so the front is the
    // smallest gain needed within the window.
    std::deque<std::pair<float, size_t>> minimum;
    // Holds the released gains shifted by one window and starts with a window of ones, so that
    // box[n] exists from the first frame and sum starts at exactly window.
    std::vector<float> box(x.size() + window, 1.0f);
    double sum = double(window);
    float released = 1.0f;
    Signal y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        // A sample that is not finite counts as silence; otherwise it would spoil the sum for all
        // later frames.
        const float s = std::isfinite(x[n]) ? x[n] : 0.0f;
        const float a = std::fabs(s);
        const float needed = a > 1.0f ? 1.0f / a : 1.0f;
        while (!minimum.empty() && !(minimum.back().first < needed)) minimum.pop_back();
        // Entries that are not smaller than the new gain are gone by now, as they can no longer be
        // the minimum. This push keeps the queue filled, so front() below is valid.
        minimum.emplace_back(needed, n);
        while (minimum.front().second + window <= n) minimum.pop_front();
        const float held = minimum.front().first;
        // The gain drops at once but recovers only gradually.
        released = held < released ? held : released + (held - released) * release;
        box[n + window] = released;
        // Adding before subtracting is part of the result: in the other order the sum could round
        // differently and the bit-exact comparison would fail.
        sum += double(released);
        sum -= double(box[n]);
        // Each gain in this average already took the sample now leaving the delay into account, so
        // the average cannot exceed what that sample needs. Multiplying by the reciprocal may
        // round differently from a division, so keep this form.
        const float gain = static_cast<float>(sum * (1.0 / double(window)));
        const float delayed = n >= lookAhead ? (std::isfinite(x[n - lookAhead]) ? x[n - lookAhead] : 0.0f) : 0.0f;
        y[n] = std::clamp(delayed * gain, -1.0f, 1.0f);
    }
    return y;
}

}  // namespace

// Quiet stretches long and short between loud bursts: the steps that skip the queue, the
// recovery and the sum where nothing changes give what the plain step gives, bit for bit.
TEST(PeakLimiterUnit, QuietStretchesMatchThePlainStepBitForBit) {
    Signal in = sine(440.0, 0.5, 48000);
    // Bursts of 400 frames peaking at 2.5. The first two are 300 frames apart, less than the
    // window of 577, while the others follow long quiet stretches.
    for (size_t at : {size_t(3000), size_t(3700), size_t(9000), size_t(30000)})
        for (size_t i = at; i < at + 400 && i < in.size(); ++i) in[i] *= 5.0f;
    // A lone peak in a quiet stretch, needing a gain of 1/3.
    in[20000] = 3.0f;
    // Blocks of 97 frames move the call boundaries to other places in the bursts and the quiet.
    for (uint32_t block : {kBlock, 97u}) {
        PeakLimiterDSP dsp;
        dsp.prepare(kRate, 1, kBlock);
        const Signal out = renderMono(dsp, in, block);
        EXPECT_EQ(out, limitedPlainly(in, dsp.lookAheadFrames(), kRate)) << block;
    }
}

// ---------------------------------------------------------------------------

namespace {

// Decay time from the impulse response: the Schroeder integral's fall from -5 to -25 dB, times 3.
double measuredRT60(ReverbDSP& dsp, double seconds) {
    const Signal out = renderMono(dsp, impulse(static_cast<size_t>(seconds * kRate)), 1024);
    std::vector<double> energy(out.size());
    double acc = 0;
    // Summed from the end backwards, so energy[i] is what is still to come from frame i on and can
    // only fall with time.
    for (size_t i = out.size(); i-- > 0;) energy[i] = acc += static_cast<double>(out[i]) * out[i];
    const double total = energy[0];
    // -1 means the level was not reached yet.
    double t5 = -1, t25 = -1;
    for (size_t i = 0; i < energy.size(); ++i) {
        const double level = 10 * std::log10(energy[i] / total);
        if (t5 < 0 && level <= -5) t5 = i / kRate;
        if (t25 < 0 && level <= -25) {
            t25 = i / kRate;
            break;
        }
    }
    // 20 dB of fall, times 3, stands for 60 dB: crossing at 0.1 s and 0.5 s gives 1.2 s. A
    // response too short to reach -25 dB returns -1, which fails the caller's check.
    return t25 < 0 ? -1 : 3 * (t25 - t5);
}

}  // namespace

TEST(ReverbUnit, DecayTimeGrowsFromSmallRoomToCathedral) {
    ReverbDSP dsp;
    // Fully wet, because the direct impulse would otherwise add to the energy at the start and
    // shift the measured levels.
    dsp.setWetDryMix(100);
    dsp.prepare(kRate, 1, 1024);
    // The order matters: the loop requires each space to ring more than 15% longer than the one
    // before.
    const std::vector<ReverbPreset> bySize{ReverbPreset::smallRoom,  ReverbPreset::mediumRoom, ReverbPreset::largeRoom,
                                           ReverbPreset::mediumHall, ReverbPreset::largeHall,  ReverbPreset::cathedral};
    double previous = 0;
    for (ReverbPreset preset : bySize) {
        SCOPED_TRACE(static_cast<int>(preset));
        ASSERT_TRUE(dsp.loadFactoryPreset(preset));
        const double expected = ReverbDSP::space(static_cast<int>(preset))->decayTime;
        // Renders well beyond the expected decay time, since cutting the response short would make
        // the summed energy fall too early.
        const double rt = measuredRT60(dsp, expected * 1.6 + 0.3);
        EXPECT_NEAR(rt, expected, expected * 0.3);
        EXPECT_GT(rt, previous * 1.15);
        previous = rt;
    }
}

TEST(ReverbUnit, EveryFactoryPresetIsADistinctDecayingSpace) {
    ReverbDSP dsp;
    dsp.setWetDryMix(100);
    dsp.prepare(kRate, 2, kBlock);
    std::vector<double> energies;
    for (int raw = 0; raw < ReverbDSP::kPresetCount; ++raw) {
        SCOPED_TRACE(raw);
        ASSERT_TRUE(dsp.loadFactoryPreset(raw));
        // Both channels receive the same impulse, so a difference between the outputs can come
        // only from the unit.
        const Channels out = render(dsp, Channels{impulse(24000), impulse(24000)});
        const double early = rms(out[0], 0, 12000);
        EXPECT_GT(early, 1e-4);
        // The last eighth of a second must be quieter than the first quarter second, which shows
        // that the space decays.
        EXPECT_LT(rms(out[0], 18000, 6000), early);
        // The two channels are decorrelated, not copies.
        EXPECT_NE(out[0], out[1]);
        // Compared with each preset before it, so two presets with the same sound would be found.
        for (double e : energies) EXPECT_NE(e, early);
        energies.push_back(early);
    }
    // Numbers outside 0 to 12 are refused and leave the last loaded preset, 12, in place.
    EXPECT_FALSE(dsp.loadFactoryPreset(13));
    EXPECT_FALSE(dsp.loadFactoryPreset(-1));
    EXPECT_EQ(dsp.currentPreset(), 12);
}

TEST(ReverbUnit, WetDryMixIsStoredAsWrittenAndClampedWhenApplied) {
    ReverbDSP dsp;
    dsp.prepare(kRate, 1, kBlock);
    dsp.setWetDryMix(150);
    EXPECT_EQ(dsp.wetDryMix(), 150.0f);
    const Signal over = renderMono(dsp, impulse(4800));
    // Clears the tail of the first render, which would otherwise be added to the second and break
    // the exact comparison.
    dsp.reset();
    dsp.setWetDryMix(100);
    EXPECT_EQ(renderMono(dsp, impulse(4800)), over);

    dsp.reset();
    // Acts like a mix of 0, so the input comes through unchanged, while the getter still returns
    // -20.
    dsp.setWetDryMix(-20);
    const Signal in = sine(500.0, 0.5, 4800);
    EXPECT_EQ(renderMono(dsp, in), in);
    EXPECT_EQ(dsp.wetDryMix(), -20.0f);
}
