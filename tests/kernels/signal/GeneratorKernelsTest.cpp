// The generator kernels against direct evaluations of their equations, their pitch and decay,
// and the pitch tracker on sines, a sampled-like note and silence.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "kernels/signal/MetalBarDSP.h"
#include "kernels/signal/PluckedStringDSP.h"
#include "kernels/modules/Noise.h"
#include "kernels/modules/PhaseDistortion.h"
#include "kernels/modules/PitchTracker.h"
#include "kernels/modules/VocalTract.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/Signals.h"

using namespace testsupport;

namespace {

// A list shorter than the kernel's parameters is allowed; the addresses after it are simply not
// written.
std::shared_ptr<TessalyAU> generator(const char* code, const std::vector<float>& parameters, double rate,
                                     uint32_t channels = 2) {
    auto unit = instantiateAudioUnit(KernelUnitForm::instrument, code);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, channels));
    AUParameterAddress address = 0;
    for (float v : parameters) unit->dsp()->setParameter(address++, v, false);
    return unit;
}

// Table and trigger are applied before the first frame is rendered, and an empty table means none
// is set. The right channel is checked against the left, so callers need to look at one channel
// only.
std::vector<float> play(const char* code, const std::vector<float>& parameters, double rate, size_t frames,
                        bool trigger = false, const std::vector<float>& wavetable = {}) {
    auto unit = generator(code, parameters, rate);
    if (!wavetable.empty()) unit->setWavetable(wavetable, 0);
    if (trigger) unit->trigger(64, 127);
    auto r = renderUnit(unit, {}, frames);
    for (size_t i = 0; i < frames; ++i) EXPECT_EQ(r.out[0][i], r.out[1][i]) << code << " channel copy at " << i;
    return r.out[0];
}

// The context's generator from state 0.
struct Rand {
    uint32_t state = 0;
    uint32_t operator()() {
        // Unsigned wrap-around does no harm here, since the mask keeps just the low 31 bits. From
        // state 0 the first draw is 12345.
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        return state;
    }
};

// The factor is 2 to the power -31, so a draw of 0 gives -1 and a draw of 2^30 gives 0.
float bipolar(uint32_t r) { return std::fma(float(r) * 4.656612873077393e-10f, 2.0f, -1.0f); }

const double kRates[] = {44100, 96000};

}  // namespace

// Samples are compared for exact equality, so the references must make the same draws and round in
// the same places as the kernels. Each block starts a new Rand and a new unit to keep the two
// sequences aligned.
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
            // The first draw only seeds the two recurrences below. The seven dice start at 0, and
            // total holds their running sum.
            uint32_t seed = rand(), total = 0, counter = 0, dice[7] = {};
            const auto out = play("pink", {0.8f}, rate, frames);
            for (size_t i = 0; i < frames; ++i) {
                const uint32_t c = counter & 63u;
                // Trailing zeros pick the die to renew: counts 1, 2, 3, 4 give dice 0, 1, 0, 2, so
                // die 0 changes every second sample and die 6 once in 64. Zero is handled apart
                // because __builtin_ctz(0) is undefined.
                const int k = c == 0 ? 6 : __builtin_ctz(c);
                const uint32_t previous = dice[k];
                seed = seed * 1664525u + 1013904223u;
                dice[k] = seed >> 3;
                // Swaps the old value for the new one without summing all seven again. Each value
                // is below 2^29, so even eight of them stay below 2^32 and the sum cannot wrap.
                total = total + dice[k] - previous;
                seed = seed * 1103515245u + 12345u;
                const float v = std::fma(float(total + (seed >> 3)), 6.2088173e-10f, -1.0f) - 0.25f;
                // The int cast cuts towards zero, so the output moves in steps of 1/32767 before
                // the amplitude is applied.
                ASSERT_EQ(out[i], 0.8f * (float(int(v * 16384.0f)) / 32767.0f)) << i;
                ++counter;
            }
        }
        {
            Rand rand;
            float walk = 0;
            const auto out = play("bron", {0.7f}, rate, frames);
            for (size_t i = 0; i < frames; ++i) {
                // A step that would leave -8 to 8 is taken back and another is drawn, so one
                // sample may use several draws; skipping those would shift the rest of the
                // sequence. The step is undone by subtraction, whose rounding is part of the exact
                // match.
                for (;;) {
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
        // Both bounds follow from the equation above. A sum of 0 gives -1.25, and -1.25 * 16384 =
        // -20480. A sum just under 2^32 gives 2.6667 - 1.25 = 1.4167, which scales to 23210.
        ASSERT_GE(v, -20480.0f / 32767.0f);
        ASSERT_LE(v, 23210.0f / 32767.0f);
        mean += v;
    }
    // The mean is not zero: a sum averaging half of 2^32 gives 1.3333 - 1.25 = 0.0833, and the
    // scaling by 16384 / 32767 halves that to about 0.042.
    EXPECT_NEAR(mean / double(pink.size()), 0.042, 0.01);
    const auto brown = play("bron", {1}, 44100, 200000);
    // The walk is held within 8 and scaled by 0.0625, hence 0.5.
    for (float v : brown) ASSERT_TRUE(v >= -0.5f && v <= 0.5f);
}

TEST(PhysicalModels, ThePluckedStringSoundsAtThePitchAskedAndDecays) {
    for (double rate : kRates) {
        for (float hz : {220.0f, 440.0f, 660.0f}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz " + std::to_string(hz));
            const size_t frames = size_t(rate * 2);
            const auto out = play("pluk", {hz, 1}, rate, frames, true);
            // The noise's upper harmonics are smoothed away first; the fundamental rings on.
            const std::vector<float> late(out.begin() + size_t(rate), out.end());
            EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(late, rate, 100, 1.5 * hz), hz)), 5.0);
            // Skips the first 1024 samples, and so overlaps the next window a little. After that
            // each window of 8192 must be strictly quieter than the one before, which makes nine
            // comparisons at 44100 Hz.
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
    // Each use renders the next 512 frames, so the order of these checks is part of the test.
    auto callRms = [&] {
        EXPECT_EQ(driver.render(512), platform::noErr);
        return testsupport::rms(driver.output().floatChannelData()[0], 512);
    };
    EXPECT_EQ(callRms(), 0.0);
    unit->trigger(64, 0);  // a note-off in disguise starts nothing
    EXPECT_EQ(callRms(), 0.0);
    // The length comes from the rate and not from the 220 Hz asked for: 44100 / 110 = 400.9, cut
    // to 400, as in pluckReference.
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
        // Whole calls of 512 are appended until three seconds are reached, so the result may run
        // slightly over.
        while (out.size() < size_t(rate * 3)) {
            ASSERT_EQ(driver.render(512), platform::noErr);
            out.insert(out.end(), driver.output().floatChannelData()[0], driver.output().floatChannelData()[0] + 512);
        }
        EXPECT_TRUE(testsupport::allFinite(out));
        const double early = testsupport::rms(out.data(), 4096);
        EXPECT_GT(early, 1e-4);
        EXPECT_LT(testsupport::rms(out.data() + out.size() - 4096, 4096), 0.01 * early);
        if (rate == 44100) {
            // With the formula in barReference, 1 / sqrt(6.0001 / 44100) is 85.7, cut to 85. The
            // number depends on the rate, so it is checked at one rate only.
            EXPECT_EQ(static_cast<const MetalBarDSP*>(unit->dsp())->module()->N, 85);
        }
        // A note-off is sent on purpose. The bar has just been shown to fall below 1 % of its
        // early level, so more than 10 % in the next call can only come from a new strike.
        const uint8_t noteOff[3] = {0x80, 64, 0};
        unit->scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate, 0, 3, noteOff);
        ASSERT_EQ(driver.render(512), platform::noErr);
        EXPECT_GT(testsupport::rms(driver.output().floatChannelData()[0], 512), 0.1 * early);
    }
}

TEST(PhysicalModels, TwoNoteOnsInOneCallRestartTheBarAtEachSlice) {
    const std::vector<float> settings{1, 1, 3, 2.5f, 0.3f, 700, 0.1f};
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        // One undisturbed strike, used below as the reference for all three slices.
        const auto fresh = play("mbar", settings, rate, 512);
        auto unit = generator("mbar", settings, rate);
        platform::UnitRenderDriver driver(unit);
        const uint8_t noteOn[3] = {0x90, 64, 127};
        unit->scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate + 100, 0, 3, noteOn);
        unit->scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate + 300, 0, 3, noteOn);
        ASSERT_EQ(driver.render(512), platform::noErr);
        const float* out = driver.output().floatChannelData()[0];
        // Each slice plays the bar from its strike, as a bar made at that frame would.
        for (uint32_t i = 0; i < 512; ++i) {
            // Frames since the latest strike: frame 99 maps to 99, frame 100 to 0, frame 299 to
            // 199 and frame 300 to 0 again.
            const uint32_t since = i < 100 ? i : i < 300 ? i - 100 : i - 300;
            ASSERT_EQ(out[i], fresh[since]) << "frame " << i;
        }
        // Two silent outputs would also be equal, so the last slice must be heard.
        EXPECT_GT(testsupport::peak(out + 300, 50), 1e-3);
    }
}

TEST(PhysicalModels, ABarBoundaryOutsideItsCodesIsSilentAndCounted) {
    // Boundary code 4 lies outside the 1 to 3 that the other bar settings keep to.
    auto unit = generator("mbar", {4, 1}, 44100);
    const auto out = renderUnit(unit, {}, 1024);
    for (float v : out.out[0]) ASSERT_EQ(v, 0.0f);
    // Counted once per frame, not once per channel: 1024 frames on two channels give 1024.
    EXPECT_EQ(static_cast<const MetalBarDSP*>(unit->dsp())->failedSamples(), 1024u);
}

TEST(PhysicalModels, TheDripSoundsAtOnceFallsSilentAndIgnoresItsAmplitude) {
    const std::vector<float> defaults{10, 0.2f, 0, 450, 600, 750, 0.3f};
    auto loud = defaults;
    // Only the last parameter differs between the two runs, and the outputs must still be
    // identical sample for sample.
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
            // Phase advance per frame in cycles: (440 * 1.11 - 10) / rate, which is 478.4 Hz or
            // about 0.01085 at 44100 Hz.
            const float step = std::fma(440.0f, 1.11f, -10.0f) * (1.0f / float(rate));
            for (size_t i = 0; i < out.size(); ++i) {
                // The read uses the phase before it advances, so the first sample comes from phase
                // 0. The step is far below 1, so a single subtraction is enough to wrap.
                const float x = phase;
                phase += step;
                if (phase >= 1) phase -= 1;
                // The knee of the warp. Distortion 0 gives 0.5 and leaves the phase as it is, 0.5
                // gives 0.75 and -0.7 gives 0.15.
                const float k = distortion >= 1 ? 1.0f : distortion <= -1 ? 0.0f : float((double(distortion) + 1) * 0.5);
                // Phases below the knee are spread over the first half of the table and the rest
                // over the second. With k = 0.75, 0.3 reads at 0.2 and 0.875 reads at 0.75. The
                // tests for k of 0 and 1 avoid a division by zero.
                const float warped = x < k ? (k == 0 ? 0 : x * 0.5f / k) : 0.5f + (x - k) * (k == 1 ? 0 : 0.5f / (1 - k));
                const float position = warped * 4096.0f;
                // Keeps the index in the table should rounding bring the position to 4096. The
                // neighbour of the last point is the first, so the interpolation closes the cycle.
                const auto index = std::min<size_t>(size_t(std::floor(position)), 4095);
                const float next = index + 1 < 4096 ? table[index + 1] : table[0];
                const float expected = (table[index] + (next - table[index]) * (position - std::floor(position))) * 0.8f;
                ASSERT_NEAR(out[i], expected, 1e-6f) << i;
            }
        }
    }
}

TEST(PhaseDistortionOscillator, WithoutATableItIsSilent) {
    const auto silent = play("pdho", {440, 1, 0, 0, 1}, 44100, 2048);
    for (float v : silent) ASSERT_EQ(v, 0.0f);
}

TEST(VocalTract, SingsAtItsGlottalFrequency) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const auto out = play("vocw", {220, 0.5f, 1, 1, 0}, rate, size_t(rate));
        EXPECT_TRUE(testsupport::allFinite(out));
        // The first quarter second is left out, so the level and pitch are measured after the
        // onset.
        const std::vector<float> steady(out.begin() + size_t(rate * 0.25), out.end());
        EXPECT_GT(testsupport::rms(steady), 1e-3);
        EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(steady, rate, 100, 300), 220)), 15.0);
    }
}

TEST(PhaseLockedVocoder, PlaysItsSoundAtThePitchRatioPlayedOnOrFrozen) {
    for (double rate : kRates) {
        const auto sound = testsupport::sine(size_t(rate * 2), 440, rate, 0.5f);
        // Played on, the position follows the clock (set before each call); frozen it stays at 0.5 s.
        for (bool frozen : {false, true}) {
            for (float ratio : {1.0f, 1.5f, 2.0f}) {
                SCOPED_TRACE(std::to_string(rate) + (frozen ? " frozen" : " played on") + " at pitch " +
                             std::to_string(ratio));
                auto unit = generator("minc", {0.5f, 1, ratio}, rate);
                unit->setWavetable(sound, 0);
                platform::UnitRenderDriver driver(unit);
                std::vector<float> out;
                for (size_t at = 0; at < size_t(rate * 0.5); at += 512) {
                    // The position is in seconds: the third call starts at frame 1024 and asks for
                    // 0.0232 s at 44100 Hz. It must be set again before every call, or the sound
                    // would stand still as in the frozen case.
                    if (!frozen) unit->dsp()->setParameter(0, float(double(at) / rate), true);
                    ASSERT_EQ(driver.render(512), platform::noErr);
                    out.insert(out.end(), driver.output().floatChannelData()[0], driver.output().floatChannelData()[0] + 512);
                }
                const std::vector<float> steady(out.begin() + 4096, out.end());
                EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(steady, rate, 100), 440 * ratio)),
                          17.2);  // 1 %
                // The level must stay that of the source at each ratio: a sine of amplitude 0.5
                // has an RMS of 0.354.
                EXPECT_NEAR(testsupport::rms(steady), 0.5 / std::sqrt(2.0), 0.1);
            }
        }
    }
    // No table is given here, so there is nothing to play and the output must be exact zeros.
    const auto silent = play("minc", {0, 1, 1}, 44100, 4096);
    for (float v : silent) ASSERT_EQ(v, 0.0f);
}

TEST(PhaseLockedVocoder, AHeldPositionGivesAStationarySpectrum) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        auto sound = testsupport::sine(size_t(rate), 440, rate, 0.4f);
        const auto fifth = testsupport::sine(sound.size(), 660, rate, 0.2f);
        // Two partials a fifth apart, so that the stationary spectrum is tested on more than a
        // single line.
        for (size_t i = 0; i < sound.size(); ++i) sound[i] += fifth[i];
        const auto out = play("minc", {0.3f, 1, 1}, rate, 2048 * 12, false, sound);
        // Magnitude spectra of successive 2048-frame Hann windows, a hop of 512 apart.
        auto magnitudes = [&](size_t from) {
            std::vector<std::complex<double>> z(2048);
            for (size_t i = 0; i < 2048; ++i)
                z[i] = double(out[from + i]) * (0.5 - 0.5 * std::cos(2 * testsupport::kPi * double(i) / 2048));
            testsupport::fft(z);
            // The input is real, so bins 0 to 1024 carry the whole magnitude spectrum and the
            // upper ones mirror them.
            std::vector<double> m(1025);
            for (size_t k = 0; k < m.size(); ++k) m[k] = std::abs(z[k]);
            return m;
        };
        auto previous = magnitudes(4096);
        for (size_t from = 4096 + 512; from + 2048 <= out.size(); from += 512) {
            const auto now = magnitudes(from);
            double change = 0, total = 0;
            for (size_t k = 0; k < now.size(); ++k) {
                change += std::fabs(now[k] - previous[k]);
                total += previous[k];
            }
            // The absolute changes are summed over the bins and compared with 1 % of the previous
            // window's total. Phase plays no part, so the waveform itself may differ from window
            // to window.
            EXPECT_LT(change, 0.01 * total) << "window at " << from;
            previous = now;
        }
    }
}

TEST(PitchTracker, FindsAPluckedNote) {
    // A plucked string's note (harmonics that decay at different rates) at 196 Hz.
    const double rate = 44100;
    const auto note = play("pluk", {196, 0.8f}, rate, 4096 * 8, true);
    TyPitchTracker* t = tyPitchTrackerCreate(uint32_t(rate), 4096, 20);
    tyPitchTrackerAnalyze(t, note.data(), uint32_t(note.size()));
    float amplitude = 0, pitch = 0;
    tyPitchTrackerGetResults(t, &amplitude, &pitch);
    // The tolerance is 1 % of 196 Hz. A failed EXPECT goes on to the destroy call below, where an
    // ASSERT would return and leave the tracker allocated.
    EXPECT_NEAR(pitch, 196, 1.96);
    tyPitchTrackerDestroy(t);
}


namespace {

// The string, step by step: filled with noise at init and again at the note-on, read with
// linear interpolation in 1/256 points, smoothed once per pass.
std::vector<float> pluckReference(double rate, float hz, float amplitude, size_t frames) {
    Rand rand;
    // At 96000 Hz this gives 872 points. The floor of 64 takes effect for rates below about 7040
    // Hz.
    const int points = std::max(int(float(rate) / 110.0f), 64);
    // One point more than the string has, so that reading k + 1 stays in bounds at the last point.
    // The fill leaves it at 0, and the first smoothing pass gives it a value.
    std::vector<float> b(size_t(points) + 1, 0.0f);
    auto fill = [&] {
        for (int i = 0; i < points; ++i) b[size_t(i)] = (float(rand()) * 4.656612873077393e-10f) * 2.0f - 1.0f;
    };
    // The first fill is overwritten at once, yet it has to run: it uses up one draw per point, and
    // the noise that is heard comes from the draws after those.
    fill();
    fill();
    // Phase step per hertz in 1/256 points, with half a point added before the division. At 44100
    // Hz and 330 Hz it is 102528 / 44100 * 330 = 767.2, cut to 767, or just under three points per
    // frame.
    const float perHertz = float((double(points) * 256.0 + 128.0) / rate);
    int32_t phase = 0;
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n) {
        // The high bits are the point and the low eight the fraction: phase 767 reads point 2 at
        // 255/256 of the way to point 3.
        const int32_t k = phase >> 8;
        const float f = float(phase & 255) / 256.0f;
        out[n] = amplitude * (b[size_t(k)] + (b[size_t(k) + 1] - b[size_t(k)]) * f);
        phase += int32_t(hz * perHertz);
        if (phase >= points * 256) {
            // Once per period, p runs along the string and each point becomes the average of
            // itself and p. The old first point must be saved before the last one replaces it,
            // because the average starts from it.
            float p = b[0];
            b[0] = b[size_t(points)];
            for (int i = 1; i <= points; ++i) {
                p = (p + b[size_t(i)]) * 0.5f;
                b[size_t(i)] = p;
            }
            // Subtracting the length, instead of setting 0, keeps the overshoot, so the period
            // does not lose a fraction at each pass.
            phase -= points * 256;
        }
    }
    return out;
}

// The drip, step by step, from its start values.
std::vector<float> dripReference(double rate, size_t frames) {
    Rand rand;
    const float d = float(2 * testsupport::kPi) / float(rate);
    // Centres the 31-bit draw on its midpoint, so 0 gives -1 and the largest draw gives 1.
    auto noise = [&] { return float((double(rand()) - 1073741823.5) * 9.313225754828403e-10); };
    float a[3] = {float(-1.997 * std::cos(450 * 2 * testsupport::kPi / rate)),
                  float(-1.997 * std::cos(600 * 2 * testsupport::kPi / rate)),
                  float(-1.997 * std::cos(750 * 2 * testsupport::kPi / rate))};
    // Squared radius of the resonators' poles: 0.9985 * 0.9985. The 1.997 in the other coefficient
    // is twice that radius, so the two constants have to change together.
    const float bcoef = 0.99700224f;
    float state[3][2] = {}, gain[3] = {0.2302585f, 0.2302585f, 0.2302585f}, centre[3] = {450, 600, 750};
    float z0 = 0, z1 = 0, z2 = 0, energy = 60.000004f, systemDecay = 0.996f, objects = 10;
    int countdown = int(float(rate) * 0.9f);
    bool dampingSeen = false;
    std::vector<float> out(frames);
    for (size_t n = 0; n < frames; ++n) {
        if (!dampingSeen) {  // the damping parameter 0.2 differs from the remembered 0 once
            systemDecay = 0.996f + 0.2f * 0.002f;
            dampingSeen = true;
        }
        // Reaches 0 once, 0.9 s in. The energy is only ever multiplied afterwards, so it stays 0
        // and the resonators ring out.
        if (--countdown == 0) energy = 0;
        // A draw is made on every sample, hit or not. With 10 objects, the values 0 to 9 out of
        // 32768 start a new drop.
        if (objects > float(rand() & 0x7FFF)) {
            const uint32_t j = rand() & 3;
            // Draws 2 and 3 both choose the last resonator, so it is picked from twice as many
            // values as either of the others.
            const int r = j < 2 ? int(j) : 2;
            const float base = r == 0 ? 0.75f : r == 1 ? 1.0f : 1.25f;
            // The new centre is 300 to 600, 450 to 750 or 600 to 900 Hz, depending on the
            // resonator. It takes its draw before the gain does, and swapping the two would change
            // both.
            centre[r] = 600.0f * (base + 0.25f * noise());
            gain[r] = std::fabs(noise());
        }
        for (int r = 0; r < 3; ++r) {
            gain[r] *= 0.9985f;
            // The middle resonator is retuned while its gain is above 0, the outer two only above
            // 0.001. Below that they keep their last coefficient.
            if (r == 1 ? gain[r] > 0 : gain[r] > 0.001f) {
                centre[r] *= 1.0001f;
                a[r] = -1.997f * std::cos(d * centre[r]);
            }
        }
        const float e = energy * systemDecay;
        const float input = e * 0.95f * noise();
        float y[3];
        for (int r = 0; r < 3; ++r) {
            // Two-pole resonator: state[r][0] is the previous output and state[r][1] the one
            // before, so the older slot must be filled before the newer is overwritten.
            y[r] = gain[r] * input - a[r] * state[r][0] - bcoef * state[r][1];
            state[r][1] = state[r][0];
            state[r][0] = y[r];
        }
        const float z = 4.0f * (gain[0] * y[0] + gain[1] * y[1] + gain[2] * y[2]);
        // After the shift z2 is the sum from two samples ago, so the output is the difference
        // between that and the present one, scaled.
        z2 = z1;
        z1 = z0;
        z0 = z;
        out[n] = (z2 - z) * 0.005f;
        energy = e;
    }
    return out;
}

}  // namespace

TEST(PhysicalModels, TheStringAndTheDripMatchTheirEquations) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const size_t frames = 20000;
        const auto string = play("pluk", {330, 0.7f}, rate, frames, true);
        const auto stringExpected = pluckReference(rate, 330, 0.7f, frames);
        for (size_t i = 0; i < frames; ++i) ASSERT_NEAR(string[i], stringExpected[i], 1e-6f) << "string at " << i;
        const auto drip = play("drip", {10, 0.2f, 0, 450, 600, 750, 0.3f}, rate, frames);
        const auto dripExpected = dripReference(rate, frames);
        for (size_t i = 0; i < frames; ++i) ASSERT_NEAR(drip[i], dripExpected[i], 1e-5f) << "drip at " << i;
    }
}

namespace {

// The bar with both ends clamped, step by step: the scheme's coefficients, the strike on the
// first sample, the scanned read-out.
std::vector<float> barReference(double rate, float scan, float position, float velocity, float width, size_t frames) {
    const float K = 3, b = 0.0001f, dt = 1.0f / float(rate);
    const float sig = 2.0f * float(rate) * (std::pow(10.0f, 3.0f * dt / 3.0f) - 1.0f);
    // Cutting down keeps the spacing at or above the bound under the root, where more points would
    // make it finer. This gives 85 at 44100 Hz and 126 at 96000 Hz.
    const int N = int(1.0f / std::sqrt(dt * (b + std::hypot(b, 2 * K))));
    const float dx = 1.0f / float(N), D = 1.0f + sig * dt / 2.0f;
    const float dx2 = dx * dx, dx4 = dx2 * dx2;
    const float s0 = (2.0f - 6.0f * K * K * dt * dt / dx4 - 2.0f * b * dt / dx2) / D;
    const float s1 = (4.0f * K * K * dt * dt / dx4 + b * dt / dx2) / D;
    const float s2 = -K * K * dt * dt / (dx4 * D);
    const float t0 = (-1.0f + 2.0f * b * dt / dx2 + sig * dt / 2.0f) / D;
    const float t1 = -b * dt / (dx2 * D);
    std::vector<float> rows[3] = {std::vector<float>(size_t(N) + 5), std::vector<float>(size_t(N) + 5),
                                  std::vector<float>(size_t(N) + 5)};
    // The rows have N + 5 cells and start two cells in, so indices -2 to N + 2 are valid and the
    // five-point stencil can run from 0 to N without special cases at the ends.
    float *w = rows[0].data() + 2, *w1 = rows[1].data() + 2, *w2 = rows[2].data() + 2;
    std::vector<float> out(frames);
    for (size_t step = 0; step < frames; ++step) {
        // Holding the two outermost points at zero on both sides clamps the bar in position and
        // slope. It is done on the previous row, before the update reads it.
        w1[0] = w1[1] = 0;
        w1[N - 1] = w1[N] = 0;
        for (int n = 0; n <= N; ++n)
            w[n] = s0 * w1[n] + s1 * (w1[n + 1] + w1[n - 1]) + s2 * (w1[n + 2] + w1[n - 2]) + t0 * w2[n] +
                   t1 * (w2[n + 1] + w2[n - 1]);
        // The strike is added after the first update: a raised cosine centred on position, falling
        // to 0 at a distance of width. At its centre it adds dt * velocity, 700 / 44100 = 0.0159
        // with the values used below.
        if (step == 0)
            for (int n = 0; n < N; ++n) {
                const float c = std::fabs(float(n) / float(N) - position);
                if (c <= width) w[n] += dt * velocity * 0.5f * (1.0f + std::cos(float(M_PI) * c / width));
            }
        const float omega = float(2 * M_PI) * scan / float(rate);
        const float ws = omega * float(step);
        // By the sum formula this is the sine of omega * (step + 1), so the first read is already
        // one step past the middle of the bar.
        const float x = 0.5f + 0.5f * (std::sin(ws) * std::cos(omega) + std::cos(ws) * std::sin(omega));
        const int i = int(x * float(N));
        const float frac = x * float(N) - float(i);
        // If x reaches 1, i is N and w[N + 1] is one of the spare cells, which stay 0.
        out[step] = (1.0f - frac) * w[i] + frac * w[i + 1];
        // The three rows rotate without copying. The oldest becomes the next target, and its
        // points 0 to N are all rewritten before they are read as new values.
        float* next = w2;
        w2 = w1;
        w1 = w;
        w = next;
    }
    return out;
}

}  // namespace

TEST(PhysicalModels, TheClampedBarMatchesItsScheme) {
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        // The scheme sits near its stability limit, where rounding differences grow: compare
        // the first 600 samples.
        const size_t frames = 600;
        const auto bar = play("mbar", {1, 1, 3, 2.5f, 0.3f, 700, 0.1f}, rate, frames);
        const auto expected = barReference(rate, 2.5f, 0.3f, 700, 0.1f, frames);
        // Rounding differs in the order of the recursion's float operations, not beyond.
        for (size_t i = 0; i < frames; ++i) ASSERT_NEAR(bar[i], expected[i], 1e-4f * std::max(1.0f, std::fabs(expected[i]))) << i;
    }
}
