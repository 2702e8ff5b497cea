// The generator modules on their own: the pink-noise dice, the bounded walk, the phase ramp,
// the glottal set-up and the pitch tracker on sines, a sawtooth, tones below its lowest bin,
// silence and refused hop sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernels/modules/Noise.h"
#include "kernels/modules/PhaseDistortion.h"
#include "kernels/modules/PitchTracker.h"
#include "kernels/modules/VocalTract.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;

TEST(NoiseModules, TheDiceAndTheBoundedWalk) {
    const int expected[] = {6, 0, 1, 0, 2, 0, 1, 0, 3};
    // The die index is the number of trailing zero bits of the counter: 4 is 100 in binary and
    // gives 2, 8 gives 3. So die 0 is picked on every second count and higher dice ever more
    // rarely. A counter of 0 has no set bit and gives 6, the same as 64.
    for (uint32_t c = 0; c < 9; ++c) EXPECT_EQ(sp_pinknoise_die(c), expected[c]) << c;
    EXPECT_EQ(sp_pinknoise_die(64), 6);
    sp_brown walk{7.9f};
    // A step that would leave the range is refused and the value stays put: 7.9 + 0.3 would be
    // 8.2. The step back to 7.6 is taken.
    EXPECT_FALSE(sp_brown_step(&walk, 0.3f));
    EXPECT_NEAR(walk.brown, 7.9f, 1e-6f);
    EXPECT_TRUE(sp_brown_step(&walk, -0.3f));
}

TEST(PhaseRamp, ANegativeFrequencyRunsBackwards) {
    sp_context context;
    sp_phasor phasor{};
    sp_phasor_init(&context, &phasor, 0);
    phasor.freq = -441;
    float x = 0;
    sp_phasor_compute(&context, &phasor, nullptr, &x);
    // The output is the phase before the step. The step is -441 / 44100 = -0.01, which wraps to
    // 0.99.
    EXPECT_EQ(x, 0.0f);
    EXPECT_NEAR(phasor.curphs, 0.99f, 1e-6f);
}

TEST(VocalTract, TheGlottalWaveformSetUp) {
    sp_voc_glottis glottis{};
    glottis.freq = 140;
    // Both ends of the range: tenseness 0 gives Rd = 3 and tenseness 1 gives Rd = 0, and the
    // values derived from it must stay finite at either end.
    for (float tenseness : {0.0f, 1.0f}) {
        glottis.tenseness = tenseness;
        sp_voc_glottis_setup(&glottis);
        EXPECT_EQ(glottis.Rd, 3 * (1 - tenseness));
        EXPECT_TRUE(std::isfinite(glottis.alpha) && std::isfinite(glottis.E0)) << tenseness;
    }
    // A frequency of 0 is held at the lowest glottal frequency: the period still ends.
    glottis.freq = 0;
    sp_voc_glottis_setup(&glottis);
    EXPECT_EQ(glottis.waveform_length, 1.0f);
}

TEST(PitchTracker, FindsSinesAndHoldsThroughSilence) {
    for (double rate : {44100.0, 96000.0}) {
        for (double hz : {110.0, 440.0, 1760.0}) {
            SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(hz));
            TyPitchTracker* t = tyPitchTrackerCreate(uint32_t(rate), 4096, 20);
            ASSERT_NE(t, nullptr);
            const auto x = testsupport::sine(4096 * 6, hz, rate, 0.5f);
            tyPitchTrackerAnalyze(t, x.data(), uint32_t(x.size()));
            // Starting values that no valid result has, so a call that wrote nothing would fail
            // the checks.
            float amplitude = -1, pitch = -1;
            tyPitchTrackerGetResults(t, &amplitude, &pitch);
            EXPECT_NEAR(pitch, hz, 0.01 * hz);
            EXPECT_GT(amplitude, 0.0f);
            const std::vector<float> silence(4096 * 3, 0.0f);
            tyPitchTrackerAnalyze(t, silence.data(), uint32_t(silence.size()));
            tyPitchTrackerGetResults(t, &amplitude, &pitch);
            // Silence leaves the last pitch in place, while the amplitude drops to a floor of
            // -92.3 dB, about 2.4e-5.
            EXPECT_NEAR(pitch, hz, 0.01 * hz);
            EXPECT_NEAR(amplitude, std::pow(10.0, -92.3 / 20), 1e-10);
            tyPitchTrackerDestroy(t);
        }
    }
}

TEST(PitchTracker, TracksTonesAtTheirHopSizes) {
    const double rate = 44100;
    // Rises from -0.5 to 0.5 in every period and then drops back, so it contains all harmonics of
    // hz, unlike the sines.
    auto sawtooth = [](double hz, size_t frames) {
        std::vector<float> x(frames);
        for (size_t i = 0; i < frames; ++i) {
            const double phase = std::fmod(hz * double(i) / 44100, 1.0);
            x[i] = float(0.5 * (2 * phase - 1));
        }
        return x;
    };
    const struct {
        const char* name;
        int hop;
        std::vector<float> signal;
        double expected;
        // When set, the pitch is checked after every sample and not only at the end, so even a
        // brief wrong detection fails the test.
        bool holds = false;  // the pitch never moves from the initial 100 Hz
    } cases[] = {
        {"440 Hz sine, three hops", 512, testsupport::sine(512 * 3 + 1, 440, rate, 0.5f), 440},
        // Its strong octave partial must not win.
        {"220 Hz sawtooth, three hops", 512, sawtooth(220, 512 * 3 + 1), 220},
        // Below five bins (13.5 Hz at this hop) a fundamental is never taken: the initial 100 Hz stays.
        {"10 Hz sine", 4096, testsupport::sine(4096 * 12 + 1, 10, rate, 0.5f), 100, true},
    };
    for (const auto& c : cases) {
        TyPitchTracker* t = tyPitchTrackerCreate(uint32_t(rate), c.hop, 20);
        ASSERT_NE(t, nullptr);
        float amplitude = 0, pitch = 0;
        // Samples are passed one at a time, so the tracker has to gather whole hops across calls.
        // The signals run one sample past their last full hop, for example 512 * 3 + 1 = 1537.
        for (float x : c.signal) {
            tyPitchTrackerAnalyze(t, &x, 1);
            tyPitchTrackerGetResults(t, &amplitude, &pitch);
            if (c.holds) {
                ASSERT_EQ(pitch, 100.0f) << c.name;
            }
        }
        EXPECT_NEAR(pitch, c.expected, 0.01 * c.expected) << c.name;
        EXPECT_GT(amplitude, std::pow(10.0, -92.3 / 20)) << c.name;
        tyPitchTrackerDestroy(t);
    }
}

TEST(PitchTracker, RefusesHopSizesItCannotTransform) {
    // The accepted sizes include both ends of the range, 64 and 4096.
    for (int hop : {64, 128, 4096}) {
        TyPitchTracker* t = tyPitchTrackerCreate(44100, hop, 20);
        EXPECT_NE(t, nullptr) << hop;
        float amplitude = -1, pitch = -1;
        tyPitchTrackerGetResults(t, &amplitude, &pitch);
        // Before any sample arrives the results read 0. A single sample is enough to bring up the
        // initial 100 Hz, with an amplitude of -144 dB, about 6.3e-8.
        EXPECT_EQ(pitch, 0.0f);
        const float one = 0;
        tyPitchTrackerAnalyze(t, &one, 1);
        tyPitchTrackerGetResults(t, &amplitude, &pitch);
        EXPECT_EQ(pitch, 100.0f);
        EXPECT_FLOAT_EQ(amplitude, float(std::pow(10.0, -144.0 / 20)));
        tyPitchTrackerDestroy(t);
    }
    // 32 and 8192 are powers of two just outside the range; 1000 lies inside it but is no power of
    // two.
    for (int hop : {32, 8192, 1000}) {
        testing::internal::CaptureStderr();
        TyPitchTracker* t = tyPitchTrackerCreate(44100, hop, 20);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Woops\n") << hop;
        EXPECT_EQ(t, nullptr) << hop;
        float amplitude = 7, pitch = 7;
        // Creation returned null, and the calls below must accept that: the results keep their 7
        // and destroying does nothing harmful.
        tyPitchTrackerAnalyze(t, &amplitude, 1);
        tyPitchTrackerGetResults(t, &amplitude, &pitch);
        EXPECT_EQ(pitch, 7.0f);
        tyPitchTrackerDestroy(t);
    }
}
