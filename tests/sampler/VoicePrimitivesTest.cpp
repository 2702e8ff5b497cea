// Envelopes, tables, the resonant filter, the pedal bookkeeping and the delay line.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "sampler/SegmentEnvelope.h"
#include "sampler/VoicePrimitives.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly::VaskCore;

namespace {

// Takes the caller's envelope by reference and advances it n times, so a second call on the same
// envelope carries on where the first one stopped.
std::vector<float> steps(AHDSHREnvelope& e, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(e.getSample());
    return v;
}

std::vector<float> steps(ADSREnvelope& e, int n) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i) v.push_back(e.getSample());
    return v;
}

}  // namespace

TEST(Envelope, CurvedAttackArrivesAtOneOnItsLastStepThenHolds) {
    AHDSHREnvelopeParameters p;
    p.attackSamples = 100;
    p.holdSamples = 5;
    p.decaySamples = 50;
    p.sustainFraction = 0.5f;
    AHDSHREnvelope e(&p);
    e.init(AHDSHREnvelope::CurvatureType::analogLike);
    e.start();
    // 106 steps cover the 100 of the attack, the 5 of the hold and the first of the decay, which
    // is why the interesting indexes below are 99, 100 to 104 and 105.
    const auto v = steps(e, 106);
    // The first 99 steps must rise strictly and stay below one. A curve that reached the peak
    // early would give a longer hold than the parameters ask for.
    for (int i = 0; i < 99; ++i) {
        EXPECT_LT(v[size_t(i)], 1.0f) << "step " << i + 1;
        if (i > 0) {
            EXPECT_GT(v[size_t(i)], v[size_t(i - 1)]);
        }
    }
    EXPECT_EQ(v[99], 1.0f);  // step 100
    for (int i = 100; i < 105; ++i) EXPECT_EQ(v[size_t(i)], 1.0f) << "hold step " << i - 99;
    EXPECT_LT(v[105], 1.0f);  // decay has begun
    // The analog-like attack is concave: well past halfway in level at halfway in time.
    EXPECT_GT(v[49], 0.65f);
}

TEST(Envelope, StraightSegmentsStepExactlyThroughEverySegment) {
    ADSREnvelopeParameters p;
    p.sampleRate = 400;  // fade of 4 steps
    p.attackSamples = 4;
    p.decaySamples = 4;
    p.sustainFraction = 0.5f;
    p.releaseSamples = 4;
    ADSREnvelope e(&p);
    e.init(ADSREnvelope::CurvatureType::straight);
    EXPECT_TRUE(e.isIdle());
    e.start();
    // The attack climbs 1/4 a step, the decay falls (1 - 0.5) / 4 = 0.125 a step, and the last two
    // values are sustain. All of these are exact binary fractions, so whole vectors can be
    // compared without a tolerance.
    const std::vector<float> attackDecaySustain = {0.25f, 0.5f, 0.75f, 1.0f, 0.875f, 0.75f, 0.625f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(steps(e, 10), attackDecaySustain);
    e.release();
    // Release starts from the sustain level and falls 0.5 / 4 = 0.125 a step. The envelope is idle
    // as soon as the step that returns zero has been taken, and further calls keep returning zero.
    EXPECT_EQ(steps(e, 4), (std::vector<float>{0.375f, 0.25f, 0.125f, 0.0f}));
    EXPECT_TRUE(e.isIdle());
    EXPECT_EQ(steps(e, 3), (std::vector<float>{0, 0, 0}));
}

TEST(Envelope, EmptyAttackHoldAndDecayStartInSustain) {
    AHDSHREnvelopeParameters p;
    p.sustainFraction = 0.3f;
    AHDSHREnvelope e(&p);
    e.init();
    e.start();
    // Segments of no length are passed over inside start(), before any sample is drawn. In this
    // envelope 2 is the attack, 3 the hold, 4 the decay and 5 the sustain.
    EXPECT_EQ(e.segmentIndex(), 5);
    EXPECT_FLOAT_EQ(e.getSample(), 0.3f);
    EXPECT_FLOAT_EQ(e.getSample(), 0.3f);
}

TEST(Envelope, ReleaseDuringAttackHoldsThePartialLevelThenFallsToIdle) {
    AHDSHREnvelopeParameters p;
    p.attackSamples = 100;
    p.releaseHoldSamples = 10;
    p.releaseSamples = 20;
    AHDSHREnvelope e(&p);
    e.init();
    e.start();
    float level = 0;
    for (int i = 0; i < 20; ++i) level = e.getSample();
    // The level must be strictly between the ends, or the checks below could pass on an envelope
    // that had jumped to zero or to full level.
    ASSERT_GT(level, 0.1f);
    ASSERT_LT(level, 0.9f);
    e.release();
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(e.getSample(), level) << "release hold step " << i;
    float previous = level;
    int fallSteps = 0;
    // The limit of 100 ends the loop if the envelope never becomes idle; the count of 20 below
    // then fails instead of the test hanging.
    while (!e.isIdle() && fallSteps < 100) {
        const float v = e.getSample();
        EXPECT_LE(v, previous);
        previous = v;
        ++fallSteps;
    }
    EXPECT_EQ(fallSteps, 20);
    EXPECT_EQ(previous, 0.0f);
}

TEST(Envelope, RestartFadesToZeroInTenMillisecondsThenAttacksAgain) {
    ADSREnvelopeParameters p;
    p.sampleRate = 44100.0f / 16;  // control rate: the fade is 27 steps
    p.attackSamples = 10;
    ADSREnvelope e(&p);
    e.init(ADSREnvelope::CurvatureType::straight);
    e.start();
    // Ten attack steps and two of sustain, so the fade starts from full level.
    for (int i = 0; i < 12; ++i) e.getSample();  // in sustain at 1
    e.restart();
    EXPECT_TRUE(e.isPreStarting());
    // 2756.25 steps a second times 0.01 s is 27.56, cut down to 27 whole steps. The first one
    // therefore lands on 1 - 1/27, about 0.963.
    const auto fade = steps(e, 27);
    EXPECT_NEAR(fade[0], 1.0f - 1.0f / 27, 1e-6);
    EXPECT_NEAR(fade[26], 0.0f, 1e-6);
    EXPECT_EQ(e.segmentIndex(), 2);  // the attack follows from 0
    // The attack begins at zero after the fade, so its first of ten steps gives 1/10.
    EXPECT_FLOAT_EQ(e.getSample(), 0.1f);
}

TEST(Envelope, ParameterChangesReachBuiltEnvelopesButNotARunningRelease) {
    ADSREnvelopeParameters p;
    p.attackSamples = 2;
    p.sustainFraction = 0.8f;
    p.releaseSamples = 4;
    ADSREnvelope e(&p);
    e.init(ADSREnvelope::CurvatureType::straight);
    // The envelope was given a pointer to p, but its segments were built in init. The new values
    // are looked for after updateParams, which rebuilds them.
    p.attackSamples = 8;
    p.sustainFraction = 0.4f;
    e.updateParams();
    EXPECT_EQ(e.segment(2).lengthSamples, 8);
    // The parameter is a float, so the expected value is 0.4f widened to double; a plain 0.4
    // differs from it by more than this comparison allows.
    EXPECT_DOUBLE_EQ(e.segment(4).initialValue, double(0.4f));
    EXPECT_DOUBLE_EQ(e.segment(2).finalValue, 1.0);  // the attack still peaks at 1

    e.start();
    for (int i = 0; i < 3; ++i) e.getSample();  // mid-attack at 0.375
    e.release();
    p.sustainFraction = 0.9f;
    e.updateParams();
    // The release keeps the level it started from, 3/8 of the new eight-step attack, although the
    // sustain level changed to 0.9 after it began. Moving it would make a sounding note jump.
    EXPECT_DOUBLE_EQ(e.segment(5).initialValue, 0.375);
}

// A negative or NaN duration counts as no segment at all, while a huge one must still come out as
// a positive length and not wrap round to a negative one.
TEST(Envelope, NegativeOrAbsurdDurationsNeverMakeEndlessSegments) {
    AHDSHREnvelopeParameters p;
    p.attackSamples = -50;
    p.holdSamples = std::nanf("");
    p.decaySamples = 1e30f;
    AHDSHREnvelope e(&p);
    e.init();
    EXPECT_EQ(e.segment(2).lengthSamples, 0);
    EXPECT_EQ(e.segment(3).lengthSamples, 0);
    EXPECT_GT(e.segment(4).lengthSamples, 0);
}

TEST(EnvelopeParameters, RateChangesKeepDurationsInSeconds) {
    AHDSHREnvelopeParameters p;
    p.sampleRate = 2756.25f;
    p.attackSamples = 2756.25f;  // 1 s
    p.sustainFraction = 0.25f;
    p.updateSampleRate(3000.0f);
    EXPECT_FLOAT_EQ(p.attackSamples, 3000.0f);
    // The sustain is a level and not a time, so a change of rate must leave it alone while the
    // attack is scaled by 3000 / 2756.25.
    EXPECT_FLOAT_EQ(p.sustainFraction, 0.25f);
}

TEST(FunctionTable, FillsFollowTheirFormulas) {
    // Without init the triangle makes a table of just two entries, whereas the square, sawtooth
    // and sinusoid fills below bring their own 256.
    FunctionTable t;
    t.triangle(1);
    EXPECT_EQ(t.waveTable, (std::vector<float>{-1, 1}));

    FunctionTable tri;
    tri.init(256);
    tri.triangle(1);
    EXPECT_FLOAT_EQ(*std::min_element(tri.waveTable.begin(), tri.waveTable.end()), -0.5f);
    EXPECT_FLOAT_EQ(*std::max_element(tri.waveTable.begin(), tri.waveTable.end()), 0.5f);

    FunctionTable sq;
    sq.square(1, 0.25f);
    ASSERT_EQ(sq.waveTable.size(), 256u);
    // A quarter of the table is high and the rest low, 2 apart, and shifted so that the mean is
    // zero: 1.5 * 0.25 - 0.5 * 0.75 = 0.
    for (size_t i = 0; i < 256; ++i) EXPECT_FLOAT_EQ(sq.waveTable[i], i < 64 ? 1.5f : -0.5f) << i;

    FunctionTable saw, sine;
    saw.sawtooth(2);
    sine.sinusoid(0.5f);
    // The sawtooth runs from -2 at entry 0 through 0 at entry 128 to just under 2 at entry 255, so
    // the jump falls between the last entry and the first.
    for (size_t i : {0u, 1u, 128u, 255u}) {
        EXPECT_FLOAT_EQ(saw.waveTable[i], float(4.0 * double(i) / 256 - 2)) << i;
        EXPECT_FLOAT_EQ(sine.waveTable[i], float(0.5 * std::sin(2 * testsupport::kPi * double(i) / 256))) << i;
    }
}

TEST(FunctionTableOscillator, InterpolatesAndWrapsWhateverTheFrequency) {
    FunctionTableOscillator o;
    o.init(100, 25, 4);
    o.waveTable.waveTable = {0, 1, 0, -1};
    // Phase is a fraction of the table: 0.125 * 4 = 0.5, halfway between entries 0 and 1. The
    // sample is read first and the phase then moves by 25 / 100 = 0.25.
    o.phase = 0.125f;
    EXPECT_FLOAT_EQ(o.getSample(), 0.5f);
    EXPECT_FLOAT_EQ(o.phase, 0.375f);
    // 0.875 * 4 = 3.5 lies past the last entry, so the first one is the other neighbour, and the
    // phase goes to 1.125 and wraps to 0.125.
    o.phase = 0.875f;
    EXPECT_FLOAT_EQ(o.getSample(), -0.5f);  // between the last entry and the first
    EXPECT_FLOAT_EQ(o.phase, 0.125f);

    // One oscillator goes through all of these frequencies, so a phase spoiled by one of them
    // would also show up in the next.
    for (float f : {1e30f, -3.7f, std::nanf(""), 1e12f}) {
        o.setFrequency(f);
        for (int i = 0; i < 10; ++i) {
            const float v = o.getSample();
            EXPECT_TRUE(std::isfinite(v)) << f;
            EXPECT_GE(o.phase, 0.0f);
            EXPECT_LT(o.phase, 1.0f);
        }
    }
    // Setting the frequency it has keeps the step; the same frequency at another rate takes the new one.
    o.setFrequency(25);
    o.setFrequency(25);
    EXPECT_EQ(o.phaseDelta, 0.25f);
    // The rate is changed behind the oscillator's back. Comparing only the frequency with the
    // previous one would keep the step at 0.25, where 25 / 50 needs 0.5.
    o.sampleRate = 50;
    o.setFrequency(25);
    EXPECT_EQ(o.phaseDelta, 0.5f);
    o.init(200, 25, 4);
    EXPECT_EQ(o.phaseDelta, 0.125f);
}

TEST(ResonantLowPassFilter, ClampsItsSettingsAndComputesTheBiquad) {
    ResonantLowPassFilter f;
    f.init(44100);
    f.setParameters(5, 0.01);
    EXPECT_EQ(f.lastCutoffHz, 12.0);
    EXPECT_EQ(f.lastResLinear, double(0.1f));

    f.setParameters(1000, 0.5);
    // theta is the cutoff as a fraction of the rate and w the same as an angle per sample. The
    // feed-forward terms add up to 8 * alpha, which equals 1 - 2 * gamma + 2 * beta, so the gain
    // at zero frequency is one.
    const double theta = 1000.0 / 44100, w = 2 * testsupport::kPi * theta;
    const double d = 0.5 * 0.5 * std::sin(w), beta = 0.5 * (1 - d) / (1 + d), gamma = (0.5 + beta) * std::cos(w);
    const double alpha = (0.5 + beta - gamma) / 4;
    // sin and cos come from a 2048-entry table.
    EXPECT_NEAR(f.a0 / (2 * alpha), 1.0, 2e-4);
    EXPECT_NEAR(f.a1 / (4 * alpha), 1.0, 2e-4);
    EXPECT_EQ(f.a2, f.a0);
    EXPECT_NEAR(f.b1, -2 * gamma, 1e-5);
    EXPECT_NEAR(f.b2, 2 * beta, 1e-5);

    // Above 0.495 of the rate the cutoff is held there; a non-finite cutoff is the lowest.
    f.setParameters(30000, 1);
    const double b1AtTop = f.b1;
    f.setParameters(40000, 1);
    EXPECT_EQ(f.b1, b1AtTop);
    f.setParameters(std::nan(""), std::nan(""));
    EXPECT_EQ(f.lastCutoffHz, 12.0);
    EXPECT_TRUE(std::isfinite(f.a0) && std::isfinite(f.b1) && std::isfinite(f.b2));
}

TEST(ResonantLowPassFilter, PassesTheBandBelowCutoffAndStopsTheBandAbove) {
    auto gainDb = [](double hz) {
        // Each frequency gets a new filter, so no history from one measurement reaches the next.
        ResonantLowPassFilter f;
        f.init(44100);
        f.setParameters(1000, 1.414);
        const auto in = testsupport::sine(44100, hz, 44100, 0.5f);
        std::vector<float> out(in.size());
        for (size_t i = 0; i < in.size(); ++i) out[i] = f.process(in[i]);
        // The first 4410 samples, a tenth of a second, are left out of both levels because the
        // filter is still settling there.
        const size_t skip = 4410;
        return 20 * std::log10(testsupport::rms(out.data() + skip, out.size() - skip) /
                               testsupport::rms(in.data() + skip, in.size() - skip));
    };
    EXPECT_NEAR(gainDb(100), 0.0, 0.5);
    // 10 kHz is a decade above the cutoff, where a second-order low-pass has fallen by about 40
    // dB; the limit leaves room around that.
    EXPECT_LT(gainDb(10000), -30.0);
}

TEST(ResonantLowPassFilter, NonFiniteInputDoesNotStayInItsState) {
    ResonantLowPassFilter f;
    f.init(44100);
    f.setParameters(1000, 0.5);
    // The filter feeds its output back, so a single infinity or NaN left in its history would make
    // every later sample non-finite.
    f.process(std::numeric_limits<float>::infinity());
    f.process(std::nanf(""));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(f.process(0.5f)));
}

TEST(SustainPedalLogic, SequencesOfKeysAndPedal) {
    struct Step {
        const char* action;
        unsigned key;
        bool result;        // of keyDownAction / keyUpAction
        bool sustaining60;  // isNoteSustaining(60) afterwards
        int firstKey;
    };
    // The rows run in order on one object. A key-down gives true only when the key is already
    // down, and a key-up gives true only with the pedal up. Pressing 60 again clears its
    // sustaining mark, while pedalUp leaves the mark set. firstKey is the lowest key held: with 64
    // down, pressing 52 makes it 52.
    const std::vector<Step> sequence = {
        {"down", 60, false, false, 60},  {"pedalDown", 0, false, false, 60}, {"up", 60, false, true, -1},
        {"down", 64, false, true, 64},   {"down", 52, false, true, 52},      {"up", 52, false, true, 64},
        {"down", 60, false, false, 60},  {"down", 60, true, false, 60},      {"up", 60, false, true, 64},
        {"pedalUp", 0, false, true, 64}, {"up", 64, true, true, -1},
    };
    SustainPedalLogic logic;
    for (const Step& s : sequence) {
        const std::string what = std::string(s.action) + " " + std::to_string(s.key);
        const std::string a = s.action;
        // The pedal calls give no result, so their rows expect this false.
        bool result = false;
        if (a == "down") result = logic.keyDownAction(s.key);
        if (a == "up") result = logic.keyUpAction(s.key);
        if (a == "pedalDown") logic.pedalDown();
        if (a == "pedalUp") logic.pedalUp();
        EXPECT_EQ(result, s.result) << what;
        EXPECT_EQ(logic.isNoteSustaining(60), s.sustaining60) << what;
        EXPECT_EQ(logic.firstKeyDown(), s.firstKey) << what;
        // A first key of -1 stands for no key held, and isAnyKeyDown has to agree with it after
        // every step.
        EXPECT_EQ(logic.isAnyKeyDown(), s.firstKey >= 0) << what;
    }
    // Out-of-range keys change nothing.
    EXPECT_FALSE(logic.keyDownAction(128));
    EXPECT_FALSE(logic.isNoteSustaining(200));
}

TEST(AdjustableDelayLine, DelaysByWholeAndFractionalSamplesAndClampsTheTime) {
    AdjustableDelayLine d;
    d.init(1000, 10);  // 10 samples
    ASSERT_EQ(d.buffer.size(), 10u);
    d.setDelayMs(1);  // one sample
    EXPECT_EQ(d.push(1), 0.0f);
    EXPECT_EQ(d.push(2), 1.0f);
    EXPECT_EQ(d.push(3), 2.0f);

    // The samples pushed above are still in the buffer and would mix into the fractional reading
    // below.
    d.clear();
    d.setDelayMs(1.5);
    d.push(1);
    d.push(0);
    // A delay of 1.5 falls between the sample one push ago, 0, and the one two pushes ago, 1,
    // giving 0.5.
    EXPECT_FLOAT_EQ(d.push(0), 0.5f);

    AdjustableDelayLine m;
    m.init(1000, 10);
    m.setDelayMs(50);  // beyond the maximum: the full 10 samples
    std::vector<float> out;
    for (int i = 0; i < 12; ++i) out.push_back(m.push(i == 0 ? 1.0f : 0.0f));
    // The impulse goes in at push 0 and must come out at push 10. If it never came out, find would
    // return the end and the difference would be 12.
    EXPECT_EQ(std::find(out.begin(), out.end(), 1.0f) - out.begin(), 10);

    AdjustableDelayLine empty;
    empty.init(1000, 0);
    // With no room to store anything, a push hands its input straight back.
    EXPECT_EQ(empty.push(0.7f), 0.7f);
}
