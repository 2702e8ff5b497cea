// The generator kernels against direct evaluations of their equations, their pitch and decay,
// and the pitch tracker on sines, a sampled-like note and silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/MetalBarDSP.h"
#include "kernels/PluckedStringDSP.h"
#include "kernels/modules/Noise.h"
#include "kernels/modules/PhaseDistortion.h"
#include "kernels/modules/PitchTracker.h"
#include "kernels/modules/VocalTract.h"
#include "tests/kernels/KernelTestSupport.h"
#include "tests/testsupport/Signals.h"

using namespace kerneltest;

namespace {

// Builds an instrument unit for a four-character code and writes the values to consecutive
// parameter addresses from 0, so the order of the vector is the address order. A shorter vector
// leaves the later parameters untouched: {4, 1} sets only addresses 0 and 1.
std::shared_ptr<TessalyAU> generator(const char* code, const std::vector<float>& parameters, double rate,
                                     uint32_t channels = 2) {
    auto unit = instantiateAudioUnit(KernelUnitForm::instrument, code);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, channels));
    AUParameterAddress address = 0;
    for (float v : parameters) unit->dsp()->setParameter(address++, v, false);
    return unit;
}

std::vector<float> play(const char* code, const std::vector<float>& parameters, double rate, size_t frames,
                        bool trigger = false, const std::vector<float>& wavetable = {}) {
    auto unit = generator(code, parameters, rate);
    if (!wavetable.empty()) unit->setWavetable(wavetable, 0);
    if (trigger) unit->trigger(64, 127);
    auto r = renderUnit(unit, {}, frames);
    // The second channel has to be an exact copy; running a noise generator once more for it would
    // give other numbers. EXPECT is used because ASSERT can't appear in a function that returns a
    // value.
    for (size_t i = 0; i < frames; ++i) EXPECT_EQ(r.out[0][i], r.out[1][i]) << code << " channel copy at " << i;
    return r.out[0];
}

// The context's generator from state 0.
struct Rand {
    uint32_t state = 0;
    uint32_t operator()() {
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        return state;
    }
};

// The factor is 2^-31, so 0 maps to -1 and 2^30 maps to 0. The tests compare float for float, so
// the order of operations and the single rounding of fma have to stay as they are.
float bipolar(uint32_t r) { return std::fma(float(r) * 4.656612873077393e-10f, 2.0f, -1.0f); }

const double kRates[] = {44100, 96000};

}  // namespace

// Each block starts its own Rand because each play call renders a new unit, whose random state
// begins at 0 again.
TEST(NoiseKernels, MatchTheirEquations) {
    const size_t frames = 3000;
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        {
            Rand rand;
            const auto out = play("wnoz", {0.5f}, rate, frames);
            for (size_t i = 0; i < frames; ++i) ASSERT_EQ(out[i], 0.5f * bipolar(rand())) << i;
        }
        {
            Rand rand;
            // The first draw, 12345, seeds a separate generator for the pink noise; the dice and
            // their running total start at 0.
            uint32_t seed = rand(), total = 0, counter = 0, dice[7] = {};
            const auto out = play("pink", {0.8f}, rate, frames);
            for (size_t i = 0; i < frames; ++i) {
                const uint32_t c = counter & 63u;
                // The die to replace is the number of trailing zero bits: counter 12 gives die 2,
                // and odd counters give die 0. A count of 0 is handled apart since
                // __builtin_ctz(0) is undefined.
                const int k = c == 0 ? 6 : __builtin_ctz(c);
                const uint32_t previous = dice[k];
                seed = seed * 1664525u + 1013904223u;
                dice[k] = seed >> 3;
                // Only the changed die is swapped in the sum. Each die is below 2^29, so seven of
                // them plus the extra value added below stay under 2^32.
                total = total + dice[k] - previous;
                seed = seed * 1103515245u + 12345u;
                // The sum, from 0 to nearly 2^32, becomes -1.25 to about 1.4167. Times 16384 and
                // cut to an integer, that is -20480 to 23210, the limits that the range test
                // divides by 32767.
                const float v = std::fma(float(total + (seed >> 3)), 6.2088173e-10f, -1.0f) - 0.25f;
                ASSERT_EQ(out[i], 0.8f * (float(int(v * 16384.0f)) / 32767.0f)) << i;
                ++counter;
            }
        }
        {
            Rand rand;
            float walk = 0;
            const auto out = play("bron", {0.7f}, rate, frames);
            for (size_t i = 0; i < frames; ++i) {
                for (;;) {
                    // A step is at most 0.5 either way. One that would leave -8 to 8 is taken back
                    // and another drawn, so a frame can use several random numbers, and the
                    // reference has to repeat the rejected draws to stay in step.
                    const float step = bipolar(rand()) * 0.5f;
                    walk += step;
                    if (walk < -8 || walk > 8) {
                        walk -= step;
                        continue;
                    }
                    break;
                }
                ASSERT_EQ(out[i], walk * 0.0625f * 0.7f) << i;
            }
        }
    }
}

TEST(NoiseKernels, RangesSilenceAndThePinkOffset) {
    for (const char* code : {"wnoz", "pink", "bron"}) {
        const auto silent = play(code, {0}, 44100, 2048);
        for (float v : silent) ASSERT_EQ(v, 0.0f) << code;
    }
    const auto white = play("wnoz", {1}, 44100, 100000);
    for (float v : white) ASSERT_TRUE(v >= -1.0f && v < 1.0f);
    const auto pink = play("pink", {1}, 44100, 1000000);
    double mean = 0;
    for (float v : pink) {
        ASSERT_GE(v, -20480.0f / 32767.0f);
        ASSERT_LE(v, 23210.0f / 32767.0f);
        mean += v;
    }
    // The sum averages about 2^31, which gives 1.3333 - 1 - 0.25 = 0.0833; scaling by 16384 /
    // 32767 leaves 0.042, so the mean is not 0.
    EXPECT_NEAR(mean / double(pink.size()), 0.042, 0.01);
    const auto brown = play("bron", {1}, 44100, 200000);
    for (float v : brown) ASSERT_TRUE(v >= -0.5f && v <= 0.5f);
}

TEST(NoiseKernels, TheDiceAndTheBoundedWalk) {
    // The low six bits of the count decide: 8 has three trailing zeros and gives 3, while 64 has
    // all six bits clear and gives 6, as 0 does.
    const int expected[] = {6, 0, 1, 0, 2, 0, 1, 0, 3};
    for (uint32_t c = 0; c < 9; ++c) EXPECT_EQ(sp_pinknoise_die(c), expected[c]) << c;
    EXPECT_EQ(sp_pinknoise_die(64), 6);
    sp_brown walk{7.9f};
    // 7.9 + 0.3 would pass 8, so the step is refused and undone. The tolerance allows for rounding
    // in the add and subtract.
    EXPECT_FALSE(sp_brown_step(&walk, 0.3f));
    EXPECT_NEAR(walk.brown, 7.9f, 1e-6f);
    EXPECT_TRUE(sp_brown_step(&walk, -0.3f));
}

TEST(PhysicalModels, ThePluckedStringSoundsAtThePitchAskedAndDecays) {
    for (double rate : kRates) {
        for (float hz : {220.0f, 440.0f, 660.0f}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz " + std::to_string(hz));
            const size_t frames = size_t(rate * 2);
            const auto out = play("pluk", {hz, 1}, rate, frames, true);
            // The noise's upper harmonics are smoothed away first; the fundamental rings on.
            const std::vector<float> late(out.begin() + size_t(rate), out.end());
            // The search stops at 1.5 times the pitch so that the second harmonic can't be picked.
            // Five cents at 440 Hz is about 1.3 Hz.
            EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(late, rate, 100, 1.5 * hz), hz)), 5.0);
            // The first window starts 1024 frames in and overlaps the next by 1024; after that the
            // windows adjoin. An incomplete window at the end is left out.
            double previous = testsupport::rms(out.data() + 1024, 8192);
            for (size_t at = 8192; at + 8192 <= frames; at += 8192) {
                const double now = testsupport::rms(out.data() + at, 8192);
                EXPECT_LT(now, previous) << at;
                previous = now;
            }
        }
    }
}

TEST(PhysicalModels, ThePluckedStringIsSilentUntilANoteOnWithVelocity) {
    auto unit = generator("pluk", {220, 1}, 44100);
    platform::UnitRenderDriver driver(unit);
    auto callRms = [&] {
        EXPECT_EQ(driver.render(512), platform::noErr);
        return testsupport::rms(driver.output().floatChannelData()[0], 512);
    };
    EXPECT_EQ(callRms(), 0.0);
    unit->trigger(64, 0);  // a note-off in disguise starts nothing
    EXPECT_EQ(callRms(), 0.0);
    // 44100 / 400 is about 110 Hz, so this length is not one period of the 220 Hz asked for, which
    // would be about 200 samples.
    EXPECT_EQ(static_cast<const PluckedStringDSP*>(unit->dsp())->module()->npts, 400);
    unit->trigger(64, 100);
    EXPECT_GT(callRms(), 0.05);
}

TEST(PhysicalModels, TheBarIsStruckAtOnceDecaysAndRestartsOnAnyMIDI) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        auto unit = generator("mbar", {1, 1, 0.5f, 0.25f, 0.2f, 500, 0.05f}, rate);
        platform::UnitRenderDriver driver(unit);
        std::vector<float> out;
        while (out.size() < size_t(rate * 3)) {
            ASSERT_EQ(driver.render(512), platform::noErr);
            out.insert(out.end(), driver.output().floatChannelData()[0], driver.output().floatChannelData()[0] + 512);
        }
        EXPECT_TRUE(testsupport::allFinite(out));
        const double early = testsupport::rms(out.data(), 4096);
        EXPECT_GT(early, 1e-4);
        EXPECT_LT(testsupport::rms(out.data() + out.size() - 4096, 4096), 0.01 * early);
        if (rate == 44100) {
            EXPECT_EQ(static_cast<const MetalBarDSP*>(unit->dsp())->module()->N, 85);
        }
        const uint8_t noteOff[3] = {0x80, 64, 0};
        unit->scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate, 0, 3, noteOff);
        ASSERT_EQ(driver.render(512), platform::noErr);
        // The tail was already below 1% of the early level, so reaching 10% after the note-off
        // needs a new strike.
        EXPECT_GT(testsupport::rms(driver.output().floatChannelData()[0], 512), 0.1 * early);
    }
}

TEST(PhysicalModels, ABarBoundaryOutsideItsCodesIsSilentAndCounted) {
    auto unit = generator("mbar", {4, 1}, 44100);
    const auto out = renderUnit(unit, {}, 1024);
    for (float v : out.out[0]) ASSERT_EQ(v, 0.0f);
    // Each frame counts once, even with two output channels. The test calls renderUnit itself
    // because play would not hand back the unit that holds the count.
    EXPECT_EQ(static_cast<const MetalBarDSP*>(unit->dsp())->failedSamples(), 1024u);
}

TEST(PhysicalModels, TheDripSoundsAtOnceFallsSilentAndIgnoresItsAmplitude) {
    const std::vector<float> defaults{10, 0.2f, 0, 450, 600, 750, 0.3f};
    auto loud = defaults;
    // Index 6 is the amplitude, raised from 0.3 to 1. The two runs must be equal float for float,
    // so the drip's course also has to repeat from one unit to the next.
    loud[6] = 1;
    for (double rate : kRates) {
        const auto a = play("drip", defaults, rate, size_t(rate * 3));
        const auto b = play("drip", loud, rate, size_t(rate * 3));
        EXPECT_EQ(a, b);
        EXPECT_GT(testsupport::peak(a.data(), size_t(rate * 0.5)), 1e-3);
        EXPECT_LT(testsupport::peak(a.data() + a.size() - 4096, 4096), 1e-6);
    }
}

TEST(PhaseDistortionOscillator, MatchesTheWarpedTableRead) {
    std::vector<float> table(4096);
    for (size_t i = 0; i < table.size(); ++i) table[i] = float(std::sin(2 * testsupport::kPi * double(i) / 4096.0));
    for (double rate : kRates) {
        for (float distortion : {0.0f, 0.5f, -0.7f, 1.0f, -1.0f}) {
            SCOPED_TRACE(std::to_string(rate) + " distortion " + std::to_string(distortion));
            const auto out = play("pdho", {440, 0.8f, distortion, -10, 1.11f}, rate, 4000, false, table);
            float phase = 0;
            // This is (440 * 1.11 - 10) / rate, or 478.4 Hz: about 0.01085 of a cycle a frame at
            // 44100 Hz.
            const float step = std::fma(440.0f, 1.11f, -10.0f) * (1.0f / float(rate));
            for (size_t i = 0; i < out.size(); ++i) {
                const float x = phase;
                phase += step;
                if (phase >= 1) phase -= 1;
                // k is the phase at which the middle of the table is reached. Distortion 0.5 gives
                // 0.75: x = 0.3 then reads at 0.2, and x = 0.9 at 0.8. Distortion 0 gives 0.5 and
                // no warp.
                const float k = distortion >= 1 ? 1.0f : distortion <= -1 ? 0.0f : float((double(distortion) + 1) * 0.5);
                // The inner tests avoid a division by 0. At k = 1 only the first half of the table
                // is read, at k = 0 only the second.
                const float warped = x < k ? (k == 0 ? 0 : x * 0.5f / k) : 0.5f + (x - k) * (k == 1 ? 0 : 0.5f / (1 - k));
                const float position = warped * 4096.0f;
                // Rounding could bring the warped phase to 1, one entry past the end, so the index
                // is held at 4095. The neighbour of the last entry is the first.
                const auto index = std::min<size_t>(size_t(std::floor(position)), 4095);
                const float next = index + 1 < 4096 ? table[index + 1] : table[0];
                const float expected = (table[index] + (next - table[index]) * (position - std::floor(position))) * 0.8f;
                ASSERT_NEAR(out[i], expected, 1e-6f) << i;
            }
        }
    }
}

TEST(PhaseDistortionOscillator, ANegativeFrequencyRunsBackwardsAndNoTableIsSilence) {
    sp_context context;
    sp_phasor phasor{};
    sp_phasor_init(&context, &phasor, 0);
    // The output is the phase before the step, so the first value is 0. The step is -441 / 44100 =
    // -0.01, and the stored phase wraps to 0.99.
    phasor.freq = -441;
    float x = 0;
    sp_phasor_compute(&context, &phasor, nullptr, &x);
    EXPECT_EQ(x, 0.0f);
    EXPECT_NEAR(phasor.curphs, 0.99f, 1e-6f);
    const auto silent = play("pdho", {440, 1, 0, 0, 1}, 44100, 2048);
    for (float v : silent) ASSERT_EQ(v, 0.0f);
}

TEST(VocalTract, SingsAtItsGlottalFrequencyAndFollowsControlsAtBlockBoundaries) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const auto out = play("vocw", {220, 0.5f, 1, 1, 0}, rate, size_t(rate));
        EXPECT_TRUE(testsupport::allFinite(out));
        const std::vector<float> steady(out.begin() + size_t(rate * 0.25), out.end());
        EXPECT_GT(testsupport::rms(steady), 1e-3);
        EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(steady, rate, 100, 300), 220)), 15.0);
    }
    sp_voc_glottis glottis{};
    glottis.freq = 140;
    // These are the two ends of the tenseness range: Rd is 3 and then 0, and the derived values
    // have to stay finite at both.
    for (float tenseness : {0.0f, 1.0f}) {
        glottis.tenseness = tenseness;
        sp_voc_glottis_setup(&glottis);
        EXPECT_EQ(glottis.Rd, 3 * (1 - tenseness));
        EXPECT_TRUE(std::isfinite(glottis.alpha) && std::isfinite(glottis.E0)) << tenseness;
    }
    // A frequency of 0 is held at the lowest glottal frequency: the period still ends.
    glottis.freq = 0;
    sp_voc_glottis_setup(&glottis);
    // 1 / 0 would be infinite; a length of 1 matches a floor of 1 Hz.
    EXPECT_EQ(glottis.waveform_length, 1.0f);
}

TEST(PhaseLockedVocoder, PlaysItsSoundAtThePitchRatioAndFreezesAHeldPosition) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const auto sound = testsupport::sine(size_t(rate * 2), 440, rate, 0.5f);
        for (float ratio : {1.0f, 1.5f}) {
            // The position stays at 0.5 for the whole render, yet the tone has to go on at 440 Hz
            // times the ratio: the pitch doesn't depend on moving through the sound.
            const auto out = play("minc", {0.5f, 1, ratio}, rate, size_t(rate * 0.5), false, sound);
            const std::vector<float> steady(out.begin() + 4096, out.end());
            EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(steady, rate, 100), 440 * ratio)), 5.0)
                << ratio;
            EXPECT_NEAR(testsupport::rms(steady), 0.5 / std::sqrt(2.0), 0.1);
        }
    }
    const auto silent = play("minc", {0, 1, 1}, 44100, 4096);
    for (float v : silent) ASSERT_EQ(v, 0.0f);
}

TEST(PitchTracker, FindsSinesAndAHarmonicNoteAndHoldsThroughSilence) {
    for (double rate : {44100.0, 96000.0}) {
        for (double hz : {110.0, 440.0, 1760.0}) {
            SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(hz));
            TyPitchTracker* t = tyPitchTrackerCreate(uint32_t(rate), 4096, 20);
            ASSERT_NE(t, nullptr);
            const auto x = testsupport::sine(4096 * 6, hz, rate, 0.5f);
            tyPitchTrackerAnalyze(t, x.data(), uint32_t(x.size()));
            float amplitude = -1, pitch = -1;
            tyPitchTrackerGetResults(t, &amplitude, &pitch);
            EXPECT_NEAR(pitch, hz, 0.01 * hz);
            EXPECT_GT(amplitude, 0.0f);
            // Three hops of silence bring the amplitude down to a floor of -92.3 dB, about
            // 2.43e-5, while the last pitch found is kept.
            const std::vector<float> silence(4096 * 3, 0.0f);
            tyPitchTrackerAnalyze(t, silence.data(), uint32_t(silence.size()));
            tyPitchTrackerGetResults(t, &amplitude, &pitch);
            EXPECT_NEAR(pitch, hz, 0.01 * hz);
            EXPECT_NEAR(amplitude, std::pow(10.0, -92.3 / 20), 1e-10);
            tyPitchTrackerDestroy(t);
        }
    }
    // A plucked string's note (harmonics that decay at different rates) at 196 Hz.
    const double rate = 44100;
    const auto note = play("pluk", {196, 0.8f}, rate, 4096 * 8, true);
    TyPitchTracker* t = tyPitchTrackerCreate(uint32_t(rate), 4096, 20);
    tyPitchTrackerAnalyze(t, note.data(), uint32_t(note.size()));
    float amplitude = 0, pitch = 0;
    tyPitchTrackerGetResults(t, &amplitude, &pitch);
    EXPECT_NEAR(pitch, 196, 1.96);
    tyPitchTrackerDestroy(t);
}

TEST(PitchTracker, RefusesHopSizesItCannotTransform) {
    for (int hop : {64, 128, 4096}) {
        TyPitchTracker* t = tyPitchTrackerCreate(44100, hop, 20);
        EXPECT_NE(t, nullptr) << hop;
        float amplitude = -1, pitch = -1;
        tyPitchTrackerGetResults(t, &amplitude, &pitch);
        EXPECT_EQ(pitch, 0.0f);
        // One sample is less than a hop, yet it changes what is reported: the pitch goes from 0 to
        // 100 and the amplitude reads -144 dB, about 6.3e-8.
        const float one = 0;
        tyPitchTrackerAnalyze(t, &one, 1);
        tyPitchTrackerGetResults(t, &amplitude, &pitch);
        EXPECT_EQ(pitch, 100.0f);
        EXPECT_FLOAT_EQ(amplitude, float(std::pow(10.0, -144.0 / 20)));
        tyPitchTrackerDestroy(t);
    }
    // 32 and 8192 lie on either side of the 64 and 4096 accepted above, and 1000 isn't a power of
    // two.
    for (int hop : {32, 8192, 1000}) {
        testing::internal::CaptureStderr();
        TyPitchTracker* t = tyPitchTrackerCreate(44100, hop, 20);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Woops\n") << hop;
        EXPECT_EQ(t, nullptr) << hop;
        // The other calls have to accept a null tracker. The 7 is a marker: a pitch that still
        // reads 7 shows that nothing was written to it.
        float amplitude = 7, pitch = 7;
        tyPitchTrackerAnalyze(t, &amplitude, 1);
        tyPitchTrackerGetResults(t, &amplitude, &pitch);
        EXPECT_EQ(pitch, 7.0f);
        tyPitchTrackerDestroy(t);
    }
}
