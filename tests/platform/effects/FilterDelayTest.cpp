// Measured responses of the filter units and the delay.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "platform/effects/DelayUnit.h"
#include "platform/effects/FilterUnits.h"
#include "tests/testsupport/platform/effects/EffectTestSupport.h"

using namespace platform;
using namespace testsupport;

namespace {

// Gain in dB that the unit applies to a steady sine, measured after the transient.
double measuredGainDb(EffectDSP& dsp, double frequency) {
    // One unit is often measured several times, so its state from the last sine has to go first.
    // Its settings must survive the reset, because callers set them once and then measure at
    // several frequencies.
    dsp.reset();
    const Signal in = sine(frequency, 0.5, 14400);
    const Signal out = renderMono(dsp, in);
    // The first 9600 frames are skipped as transient and the next 4800 measured, which together
    // use up the 14400 rendered. Dividing by the input amplitude of 0.5 turns the level into a
    // gain, so an unchanged sine gives a ratio of 1.
    return db(amplitudeAt(out, frequency, 9600, 4800) / 0.5);
}

using Settings = std::vector<std::pair<uint64_t, float>>;

// Returns a factory instead of a unit, so that one table can hold cases for different unit types
// and each unit is built only when its case runs. The lambda keeps its own copy of the settings,
// since the argument is gone by then.
template <typename T>
std::function<std::unique_ptr<EffectDSP>()> with(Settings settings) {
    return [settings]() -> std::unique_ptr<EffectDSP> {
        auto d = std::make_unique<T>();
        // These settings arrive before the caller runs prepare, the reverse of the other tests
        // here, so the table also covers parameters that must outlast prepare.
        for (auto [a, v] : settings) d->setParameter(a, v);
        return d;
    };
}

}  // namespace

TEST(FilterUnits, HighPassAtOneKilohertzPutsLowToneThirtyDecibelsUnderHighTone) {
    HighPassFilterDSP hp;
    hp.prepare(kRate, 1, kBlock);
    hp.setParameter(HighPassFilterDSP::cutoffFrequency, 1000.0f);
    const double low = measuredGainDb(hp, 100.0), high = measuredGainDb(hp, 10000.0);
    // The difference alone would also hold for a unit that is too loud or too quiet overall, so
    // the next check pins the pass band to 0 dB.
    EXPECT_LE(low, high - 30.0);
    EXPECT_NEAR(high, 0.0, 1.0);

    LowPassFilterDSP lp;
    lp.prepare(kRate, 1, kBlock);
    lp.setParameter(LowPassFilterDSP::cutoffFrequency, 1000.0f);
    EXPECT_LE(measuredGainDb(lp, 10000.0), measuredGainDb(lp, 100.0) - 30.0);
    EXPECT_NEAR(measuredGainDb(lp, 100.0), 0.0, 1.0);
}

TEST(FilterUnits, ResponsesMatchTheirSettings) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<EffectDSP>()> make;
        double frequency, expectedDb, toleranceDb;
    };
    // Each pair is a parameter address and its value: {0, 3000}, {1, 1200} sets address 0 to 3000
    // and address 1 to 1200. The off-centre band-pass case measures at 750 Hz, which is 3000 / 4
    // and so two octaves down.
    const std::vector<Case> cases{
        // The resonance is the gain at the cutoff.
        {"low-pass at cutoff", with<LowPassFilterDSP>({{0, 2000}}), 2000, 0.0, 0.3},
        {"resonant low-pass", with<LowPassFilterDSP>({{0, 2000}, {1, 12}}), 2000, 12.0, 0.5},
        {"high-pass at cutoff", with<HighPassFilterDSP>({{0, 2000}, {1, -3}}), 2000, -3.0, 0.3},
        {"band-pass centre", with<BandPassFilterDSP>({{0, 3000}, {1, 1200}}), 3000, 0.0, 0.3},
        {"band-pass two octaves off", with<BandPassFilterDSP>({{0, 3000}, {1, 1200}}), 750, -12.0, 3.0},
        {"low shelf boost", with<LowShelfFilterDSP>({{0, 150}, {1, 12}}), 20, 12.0, 0.7},
        {"low shelf leaves highs", with<LowShelfFilterDSP>({{0, 150}, {1, 12}}), 5000, 0.0, 0.3},
        {"high shelf cut", with<HighShelfFilterDSP>({{0, 10000}, {1, -20}}), 22000, -20.0, 1.5},
        {"high shelf leaves lows", with<HighShelfFilterDSP>({{0, 10000}, {1, -20}}), 500, 0.0, 0.3},
        {"parametric boost", with<ParametricEQDSP>({{0, 1000}, {1, 2}, {2, 9}}), 1000, 9.0, 0.3},
        {"parametric outside", with<ParametricEQDSP>({{0, 1000}, {1, 2}, {2, 9}}), 8000, 0.0, 0.5},
        {"parametric at 0 dB", with<ParametricEQDSP>({{0, 1000}}), 1000, 0.0, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dsp = c.make();
        dsp->prepare(kRate, 1, kBlock);
        EXPECT_NEAR(measuredGainDb(*dsp, c.frequency), c.expectedDb, c.toleranceDb);
    }
}

// The cutoff equals the sample rate here, twice the highest frequency of 11025 Hz that the rate
// can carry, and the resonance is high as well. The output must stay finite, and its second half
// must stay under 2.0 for an input of 0.5.
TEST(FilterUnits, CutoffAtTheTopOfTheRangeStaysStableAtLowRates) {
    LowPassFilterDSP lp;
    lp.prepare(22050.0, 1, kBlock);
    lp.setParameter(LowPassFilterDSP::cutoffFrequency, 22050.0f);
    lp.setParameter(LowPassFilterDSP::resonance, 40.0f);
    const Signal out = renderMono(lp, sine(1000.0, 0.5, 22050, 22050.0));
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(peak(out, 11025, 11025), 2.0f);
}

// A stereo unit renders each channel as a mono unit does, and a channel that went non-finite
// starts afresh without touching the other.
TEST(FilterUnits, StereoChannelsRenderAsTwoMonoUnits) {
    LowPassFilterDSP stereo, monoLeft, monoRight;
    stereo.prepare(kRate, 2, kBlock);
    monoLeft.prepare(kRate, 1, kBlock);
    monoRight.prepare(kRate, 1, kBlock);
    for (EffectDSP* d : std::initializer_list<EffectDSP*>{&stereo, &monoLeft, &monoRight}) {
        d->setParameter(LowPassFilterDSP::cutoffFrequency, 900);
        d->setParameter(LowPassFilterDSP::resonance, 6);
    }
    Signal left = sine(300.0, 0.5, 2000), right = sine(2500.0, 0.7, 2000);
    // The mono reference for the left channel gets the same NaN, so both restart at the same frame
    // and can be compared sample by sample.
    left[700] = NAN;
    const Channels out = render(stereo, Channels{left, right});
    const Signal wantLeft = renderMono(monoLeft, left), wantRight = renderMono(monoRight, right);
    // The right channel must match bit for bit, which shows that the NaN on the left did not leak
    // across.
    EXPECT_EQ(out[1], wantRight);
    for (size_t i = 0; i < left.size(); ++i) {
        // NaN never compares equal to itself, so frames where the reference is NaN are left out.
        // The check after the loop makes sure the stereo output did not stay that way to the end.
        if (std::isnan(wantLeft[i])) continue;
        ASSERT_EQ(out[0][i], wantLeft[i]) << i;
    }
    EXPECT_TRUE(std::isfinite(out[0].back()));
}

TEST(FilterUnits, ParameterChangesTakeEffectAtTheNextBlock) {
    LowPassFilterDSP lp;
    lp.prepare(kRate, 1, kBlock);
    EXPECT_NEAR(measuredGainDb(lp, 5000.0), 0.0, 1.5);
    // The unit is not prepared again, so the new cutoff has to be picked up by rendering alone.
    lp.setParameter(LowPassFilterDSP::cutoffFrequency, 500.0f);
    EXPECT_LT(measuredGainDb(lp, 5000.0), -30.0);
}

namespace {

class DelayKernel : public ::testing::Test {
protected:
    void SetUp() override {
        delay.prepare(kRate, 1, kBlock);
        delay.setParameter(DelayDSP::delayTime, 0.1f);
        delay.setParameter(DelayDSP::feedback, 0.0f);
    }
    // Gives the index of the largest magnitude, and the earliest one on a tie because the
    // comparison is strict. An empty signal gives 0, which is not a valid index into it.
    static size_t loudest(const Signal& s) {
        size_t at = 0;
        for (size_t i = 1; i < s.size(); ++i)
            if (std::fabs(s[i]) > std::fabs(s[at])) at = i;
        return at;
    }
    DelayDSP delay;
};

}  // namespace

TEST_F(DelayKernel, ImpulseReturnsAfterTheDelayTime) {
    const Signal out = renderMono(delay, impulse(9600));
    // The mix is left at its default, and no dry impulse may come through at frame 0. The loudest
    // sample is therefore the echo.
    EXPECT_EQ(out[0], 0.0f);
    const size_t at = loudest(out);
    EXPECT_NEAR(static_cast<double>(at), 0.1 * kRate, 1.0);
    EXPECT_GE(out[at], 0.9f);
    // No second echo without feedback.
    EXPECT_LT(peak(out, at + 10, out.size() - at - 10), 1e-6f);
}

TEST_F(DelayKernel, FeedbackRepeatsTheEchoWithItsSignThroughTheLowPass) {
    delay.setParameter(DelayDSP::feedback, -50.0f);
    delay.setParameter(DelayDSP::lowPassCutoff, 22050.0f);
    const Signal out = renderMono(delay, impulse(16000));
    const size_t d = static_cast<size_t>(0.1 * kRate);
    EXPECT_NEAR(out[d], 1.0f, 1e-6f);
    float second = 0;
    // The low-pass in the loop spreads the repeat over neighbouring frames, so the five frames
    // around 2 * d are summed. An echo of 1 fed back at -50 percent sums to -0.5.
    for (size_t i = 2 * d - 2; i <= 2 * d + 2; ++i) second += out[i];
    EXPECT_NEAR(second, -0.5f, 0.02f);

    // A low cutoff in the loop takes the highs out of the repeats but not out of the first echo.
    delay.reset();
    // The feedback of -50 is still set, so the darker repeat is due at the same frames, now
    // smeared so widely that its peak stays under 0.05.
    delay.setParameter(DelayDSP::lowPassCutoff, 200.0f);
    const Signal dark = renderMono(delay, impulse(16000));
    EXPECT_NEAR(dark[d], 1.0f, 1e-6f);
    EXPECT_LT(peak(dark, 2 * d - 2, 5), 0.05f);
}

TEST_F(DelayKernel, WetDryMixBlendsAndZeroGivesTheInput) {
    const Signal in = sine(300.0, 0.7, 4800);
    delay.setParameter(DelayDSP::wetDryMix, 0.0f);
    EXPECT_EQ(renderMono(delay, in), in);

    delay.reset();
    delay.setParameter(DelayDSP::wetDryMix, 50.0f);
    const Signal out = renderMono(delay, impulse(9600));
    // The dry half of the impulse stays at frame 0 and the wet half lands at the 0.1 s echo, frame
    // 4800.
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[4800], 0.5f);
}

TEST_F(DelayKernel, FullFeedbackStaysBounded) {
    delay.setParameter(DelayDSP::feedback, 100.0f);
    // A delay time of 0 asks for the shortest loop, so a full-scale tone goes round it as often as
    // possible within the 48000 frames.
    delay.setParameter(DelayDSP::delayTime, 0.0f);
    const Signal out = renderMono(delay, sine(1000.0, 1.0, 48000));
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}
