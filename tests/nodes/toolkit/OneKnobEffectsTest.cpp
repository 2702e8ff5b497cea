// The one-knob filter and distortion: cutoffs and texts along the control, resonance limits,
// and the distortion's amount and bypass writes, each held by its node's range.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nodes/toolkit/BearableDistortion.h"
#include "nodes/toolkit/DJFilter.h"

using namespace tessaly;
using namespace corvo;

// The lower half of the control moves only the low-pass and the upper half only the high-pass,
// while the other filter rests at its neutral end. At 0.5 both are neutral.
TEST(DJFilter, ControlAmountSetsBothCutoffsAndTheText) {
    struct Case {
        float control, stored, lopass, hipass;
        const char* text;
    };
    // Each half follows a cubic taper: 0.25 is halfway through the lower half, and 0.5 cubed is
    // 0.125, so the cutoff is 10 + 0.125 * 22040 = 2765.
    const Case cases[] = {
        {0, 0, 10, 10, "Lopass 10.0"},
        {0.25f, 0.25f, 2765, 10, "Lopass 2765.0"},
        {0.5f, 0.5f, 22050, 10, "No effect"},
        {0.75f, 0.75f, 22050, 2765, "Hipass 2765.0"},
        {1, 1, 22050, 22050, "Hipass 22050.0"},
        {3, 1, 22050, 22050, "Hipass 22050.0"},
        {-2, 0, 10, 10, "Lopass 10.0"},
    };
    for (const Case& c : cases) {
        // A new filter for each case keeps the neutral check free of the previous case's cutoffs.
        DJFilter f(nullptr);
        auto lopass = std::dynamic_pointer_cast<LowPassFilter>(f.output());
        ASSERT_NE(lopass, nullptr);
        // The low-pass is the output and takes its input from the high-pass, so the sound meets
        // the high-pass first.
        auto hipass = std::dynamic_pointer_cast<HighPassFilter>(lopass->connections()[0]);
        ASSERT_NE(hipass, nullptr);
        // Neutral after creation.
        EXPECT_EQ(float(lopass->cutoffFrequency), 22050.0f);
        EXPECT_EQ(float(hipass->cutoffFrequency), 10.0f);
        f.setControlAmount(c.control);
        // The control is limited before it is stored, so 3 reads back as 1 and the text is built
        // from a valid position.
        EXPECT_EQ(f.controlAmount(), c.stored);
        EXPECT_FLOAT_EQ(float(lopass->cutoffFrequency), c.lopass) << c.control;
        EXPECT_FLOAT_EQ(float(hipass->cutoffFrequency), c.hipass) << c.control;
        EXPECT_EQ(f.freqString(), c.text);
    }
}

TEST(DJFilter, ResonanceIsLimitedAndReachesBothFilters) {
    DJFilter f(nullptr);
    auto lopass = std::dynamic_pointer_cast<LowPassFilter>(f.output());
    auto hipass = std::dynamic_pointer_cast<HighPassFilter>(lopass->connections()[0]);
    EXPECT_EQ(float(lopass->resonance), 0.0f);  // the filters' own default until stored
    struct Case {
        float set, stored, dB;
    };
    // The limited control spreads over -10 ... 20 dB: 0.5 gives -10 + 0.5 * 30 = 5. The limit
    // applies to the stored value as well, so 2 reads back as 1.
    for (const Case c : {Case{1, 1, 20}, Case{2, 1, 20}, Case{0, 0, -10}, Case{0.5f, 0.5f, 5}, Case{-1, 0, -10}}) {
        f.setResonance(c.set);
        EXPECT_EQ(f.resonance(), c.stored);
        EXPECT_FLOAT_EQ(float(lopass->resonance), c.dB) << c.set;
        EXPECT_FLOAT_EQ(float(hipass->resonance), c.dB) << c.set;
    }
    // A new frequency range takes effect at the next control store.
    f.minFreq = 100;
    // Control 0 puts the low-pass at the bottom of the range, so the new minimum shows directly.
    f.setControlAmount(0);
    EXPECT_FLOAT_EQ(float(lopass->cutoffFrequency), 100.0f);
}

TEST(BearableDistortion, AmountAndBypassWriteTheDistortionStages) {
    BearableDistortion d(nullptr);
    auto dist = std::dynamic_pointer_cast<Distortion>(d.output());
    ASSERT_NE(dist, nullptr);
    // The mixes start at zero although no amount has been set, while the soft clip gain keeps the
    // node's own default.
    EXPECT_EQ(float(dist->delayMix), 0.0f);
    EXPECT_EQ(float(dist->decimationMix), 0.0f);
    EXPECT_EQ(float(dist->polynomialMix), 0.0f);
    EXPECT_EQ(float(dist->ringModMix), 0.0f);
    EXPECT_EQ(float(dist->rounding), 0.0f);
    EXPECT_EQ(float(dist->softClipGain), Distortion::softClipGainDef.defaultValue);
    EXPECT_FALSE(d.isEnabled());

    d.setDistortionAmount(1);
    // 20 / 15 is held at the linear term's upper end of 1.
    EXPECT_FLOAT_EQ(float(dist->linearTerm), 1.0f);
    EXPECT_NEAR(float(dist->squaredTerm), 15.04f, 0.01f);
    EXPECT_FLOAT_EQ(float(dist->cubicTerm), 20.0f);
    EXPECT_FLOAT_EQ(float(dist->polynomialMix), 100.0f);
    EXPECT_FLOAT_EQ(float(dist->softClipGain), 10.0f);

    // Bypass zeroes the polynomial mix and the soft clip gain.
    d.setBypassed(true);
    EXPECT_EQ(float(dist->polynomialMix), 0.0f);
    EXPECT_EQ(float(dist->softClipGain), 0.0f);
    // The bypass flag does not hold back the write: the mix becomes 0.5 * 100 and the gain 0.5 *
    // 10 while bypassed() stays true.
    d.setDistortionAmount(0.5f);  // applied although bypassed
    EXPECT_TRUE(d.bypassed());
    EXPECT_FLOAT_EQ(float(dist->polynomialMix), 50.0f);
    EXPECT_FLOAT_EQ(float(dist->softClipGain), 5.0f);
    d.setDistortionAmount(4);
    EXPECT_EQ(d.distortionAmount(), 1.0f);
    // The mix matches the limited amount of 1, giving 100 and not the 400 that an unlimited 4
    // would ask for.
    d.setBypassed(false);
    EXPECT_FLOAT_EQ(float(dist->polynomialMix), 100.0f);
}
