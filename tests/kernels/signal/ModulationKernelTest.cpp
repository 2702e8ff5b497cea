/*
 * Checks the tremolo, auto panner and phaser kernels by rendering whole audio units and comparing
 * them with plain reference models, sample by sample where the equations are known. The models
 * keep their own phase and filter state, so they must be stepped once per rendered frame, in
 * order, from the same start as the unit. Other tests measure what is heard, such as depth, rate,
 * power and notch movement. The rest cover the life of a wavetable, which is set on one thread,
 * crossfaded by the renderer and freed at a later hand-over, along with resets, allocation counts
 * and channel formats.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "kernels/signal/AutoPannerDSP.h"
#include "kernels/signal/PhaserDSP.h"
#include "kernels/signal/TremoloDSP.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace testsupport;

namespace {

// One period between 0 and 1, starting at 0.5. With 4096 points, index 1024 holds 1 and index 3072
// holds 0, so an LFO reading it covers the full depth range.
std::vector<float> positiveSine(size_t n = 4096) {
    std::vector<float> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = float(0.5 + 0.5 * std::sin(2 * kPi * double(i) / double(n)));
    return t;
}

// The 24-bit phase accumulator over a power-of-two table, evaluated plainly.
struct LfoReference {
    // The table size must be a power of two, since the index is cut straight from the top bits of
    // the phase; another size could index past the end.
    explicit LfoReference(std::vector<float> table, int sr = 44100) : t(std::move(table)), sr(sr) {}
    float next(float frequency, float amplitude, bool advance = true) {
        const float incPerHz = float(16777216.0 / double(sr));
        // The increment is rounded to a whole number once per call, so the real rate differs
        // slightly from the request. At 44100 Hz one hertz is about 380.44 steps, so 7 Hz gives
        // 2663.05, rounded to 2663.
        const int32_t inc = int32_t(std::lround(incPerHz * frequency));
        // For 4096 points the shift is 12: the upper 12 bits of the phase pick the point and the
        // lower 12, divided by 4096, give the fraction towards the next one.
        const int shift = int(std::log2(double(16777216 / t.size())));
        const uint32_t index = uint32_t(phase) >> shift;
        const float fraction = float(uint32_t(phase) & ((1u << shift) - 1)) * float(1.0 / double(1u << shift));
        // The modulo makes the last point interpolate towards the first, which keeps the cycle
        // continuous at the wrap.
        const float e0 = t[index], e1 = t[(index + 1) % t.size()];
        const float out = amplitude * (e0 + (e1 - e0) * fraction);
        // The output is read before the step, so the first call returns the value at phase 0. The
        // mask wraps the phase at 24 bits without losing the remainder.
        if (advance) phase = (phase + inc) & 0xFFFFFF;
        return out;
    }
    std::vector<float> t;
    int sr;
    int32_t phase = 0;
};

std::shared_ptr<TessalyAU> effect(const char* code, std::initializer_list<float> values,
                                  const std::vector<float>* table = nullptr, uint32_t channels = 2) {
    // Values go to addresses 0, 1, 2 and so on, so the list must follow the kernel's parameter
    // order. A null table means that no waveform is ever handed over, which differs from handing
    // over an empty one.
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, code);
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(44100, channels));
    AUParameterAddress address = 0;
    for (float v : values) unit->dsp()->setParameter(address++, v, false);
    if (table) unit->setWavetable(*table, 0);
    return unit;
}

// Sample-to-sample gain of a unit on a constant input of 1.
std::vector<float> gainOf(const std::shared_ptr<TessalyAU>& unit, size_t n, int channel = 0) {
    return renderUnit(unit, {std::vector<float>(n, 1.0f)}, n).out[size_t(channel)];
}

// The phaser's block computation with n = 1, evaluated plainly from its equations.
struct PhaserReference {
    float minimum, maximum, width, ratio, vibrato, depth, feedback, invert, bpm;
    // Indexed by channel, section and age: entry 0 is the value being computed, 1 and 2 are those
    // of the two frames before.
    float w[2][4][3] = {};
    float y1[2] = {};
    float sinPrev = 0, cosPrev = 0;
    // Stays 0 until the first frame is done, which lets compute() seed the LFO.
    int first = 0;
    void compute(float xl, float xr, float& ol, float& orr) {
        const float inv = 1.0f / 44100.0f;
        // Vibrato leaves only the filtered signal, because the dry share 1 - a becomes 0.
        // Otherwise depth 1 gives equal halves of dry and filtered sound, and depth 0 gives the
        // dry signal alone.
        const float a = int(vibrato) != 0 ? 1.0f : 0.5f * depth;
        // A wider notch means a smaller radius: a width of 1000 gives exp(-0.0712), about 0.931.
        const float R = float(std::exp(double(inv * (-3.14159f * width))));
        const float k1 = -2.0f * R, k2 = R * R;
        const float fmin = 6.28319f * minimum;
        // Half the sweep range in radians per second. When maximum lies below minimum it becomes
        // 0, and the sweep rests at minimum instead of running backwards.
        const float D = 0.5f * (6.28319f * std::max(minimum, maximum) - fmin);
        // The angle the LFO turns per frame. At 60 bpm, 0.10472 × 60 is 6.2832, one full turn in
        // 44100 frames.
        const float omega = (0.10472f / 44100.0f) * bpm;
        const float sw = float(std::sin(double(omega))), cw = float(std::cos(double(omega)));
        const float P = int(invert) != 0 ? -a : a;
        // Successive powers of the ratio spread the notches: with 1.5 the sections sit at 1.5,
        // 2.25, 3.375 and 5.0625 times the sweep position.
        const float factor[4] = {inv * ratio, inv * (ratio * ratio), inv * (ratio * ratio * ratio),
                                 inv * (ratio * ratio * ratio * ratio)};
        // The sine and cosine pair is rotated by omega on each frame. Both start at 0, which
        // rotation alone could never leave, so the first frame adds 1 to the cosine and yields s =
        // 0, c = 1; later that term is 0.
        const float s = sw * cosPrev + cw * sinPrev;
        const float c = cw * cosPrev - sw * sinPrev + 1.0f - float(first);
        // A sine of 1 gives the minimum and -1 the maximum. The right channel follows the cosine,
        // a quarter cycle apart, so on the first frame the left sits mid-sweep and the right at
        // the minimum.
        const float position[2] = {fmin + D * (1.0f - s), fmin + D * (1.0f - c)};
        const float x[2] = {xl, xr};
        float out[2];
        for (int ch = 0; ch < 2; ++ch) {
            float C[4];
            for (int k = 0; k < 4; ++k) C[k] = float(std::cos(double(factor[k] * position[ch])));
            auto& v = w[ch];
            // Feedback brings in this channel's filtered output from the previous frame, taken
            // before inversion and dry mixing.
            v[0][0] = x[ch] + feedback * y1[ch] - (k1 * (C[0] * v[0][1]) + k2 * v[0][2]);
            // Sections must run in ascending order, as each reads entry 0 of the one before. One
            // expression both forms the previous section's output and applies this section's own
            // recursion.
            for (int k = 1; k < 4; ++k)
                v[k][0] = k1 * (C[k - 1] * v[k - 1][1] - C[k] * v[k][1]) + k2 * (v[k - 1][0] - v[k][2]) + v[k - 1][2];
            const float y = k2 * v[3][0] + k1 * (C[3] * v[3][1]) + v[3][2];
            out[ch] = (1.0f - a) * x[ch] + P * y;
            // Ages move from the old end: copying entry 0 into 1 first would lose the value that
            // entry 2 needs.
            for (auto& sec : v) {
                sec[2] = sec[1];
                sec[1] = sec[0];
            }
            y1[ch] = y;
        }
        sinPrev = s;
        cosPrev = c;
        first = 1;
        ol = out[0];
        orr = out[1];
    }
};

// RMS of each consecutive window.
std::vector<double> envelope(const std::vector<float>& x, size_t window) {
    std::vector<double> e;
    // Windows do not overlap, and a remainder shorter than a window is dropped: 88200 samples at
    // 441 per window give 200 values.
    for (size_t w = 0; w + window <= x.size(); w += window) {
        double s = 0;
        for (size_t i = w; i < w + window; ++i) s += double(x[i]) * x[i];
        e.push_back(std::sqrt(s / double(window)));
    }
    return e;
}

}  // namespace

TEST(TremoloKernel, MatchesTheOscillatorEquations) {
    const auto table = positiveSine();
    const auto x = noiseBurst(6000, 3);
    auto r = renderUnit(effect("trem", {7.0f, 0.8f}, &table), {x, x}, x.size());
    LfoReference lfo(table);
    for (size_t i = 0; i < x.size(); ++i) {
        // The table starts at 0.5, so at depth 0.8 the first gain is 1 - 0.4 = 0.6. The gain stays
        // in double until the product is rounded to float, because the comparison is exact.
        const double gain = 1.0 - double(lfo.next(7.0f, 0.8f));
        ASSERT_EQ(r.out[0][i], float(double(x[i]) * gain)) << i;
        ASSERT_EQ(r.out[1][i], r.out[0][i]) << i;
    }
}

// A rate glide ends inside a call; the calls after it run settled. Frame by frame the gain is
// the oscillator's at the glide's values, whichever way each call runs.
TEST(TremoloKernel, SettledCallsAfterAGlideMatchTheOscillatorEquations) {
    const auto table = positiveSine();
    const auto x = noiseBurst(6144, 5);
    auto unit = effect("trem", {7.0f, 0.8f}, &table);
    platform::UnitRenderDriver driver(unit);
    driver.setSource([&](platform::NSInteger, int64_t at, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c) std::copy_n(x.begin() + at, b.frameLength(), b.floatChannelData()[c]);
    });
    LfoReference lfo(table);
    platform::dsp::LinearGlide rate(7.0f);
    for (int call = 0; call < 12; ++call) {
        if (call == 3) {
            unit->dsp()->setParameter(0, 11.0f, false);
            // The reference glides over the kernel's own ramp length, starting with frame 1536,
            // the first of call 3. It must be stepped on every frame, including those where the
            // rate is settled.
            rate.glideTo(11.0f, uint32_t(unit->dsp()->rampFrames()));
        }
        driver.render(512);
        for (uint32_t i = 0; i < 512; ++i) {
            const size_t n = size_t(call) * 512 + i;
            const double gain = 1.0 - double(lfo.next(rate.next(), 0.8f));
            for (uint32_t c = 0; c < 2; ++c)
                ASSERT_EQ(driver.output().floatChannelData()[c][i], float(double(x[n]) * gain)) << "frame " << n;
        }
    }
}

TEST(TremoloKernel, DepthAndRateAreWhatIsHeard) {
    const auto table = positiveSine();
    for (float depth : {0.0f, 0.5f, 1.0f})
        for (float rate : {2.0f, 5.0f}) {
            // One second of output, so the number of dips equals the rate in hertz.
            const auto g = gainOf(effect("trem", {rate, depth}, &table), 44100);
            const auto [lo, hi] = std::minmax_element(g.begin(), g.end());
            EXPECT_NEAR(*hi, 1.0f, 1e-4) << depth << " " << rate;
            EXPECT_NEAR(*lo, 1.0f - depth, 1e-4) << depth << " " << rate;
            // A flat gain has no dips, so the count below would not match the rate.
            if (depth == 0) continue;
            // One dip per LFO cycle: count the crossings of the mid gain going down.
            int dips = 0;
            // The gain starts at its middle and falls, so the first crossing has to count as a
            // dip.
            bool high = true;
            // The band gives the counter hysteresis: at depth 0.5 a dip needs the gain under 0.70,
            // and the next one counts only after it has risen above 0.80.
            const float mid = 1.0f - depth / 2, band = depth / 10;
            for (float v : g) {
                if (high && v < mid - band) {
                    ++dips;
                    high = false;
                } else if (!high && v > mid + band) {
                    high = true;
                }
            }
            EXPECT_EQ(dips, int(rate)) << depth << " " << rate;
        }
}

TEST(TremoloKernel, EmptyAndOddSizedTablesStayInsideTheTable) {
    std::vector<float> none;
    auto g = gainOf(effect("trem", {5.0f, 1.0f}, &none), 2048);
    for (float v : g) ASSERT_EQ(v, 1.0f);
    g = gainOf(effect("trem", {5.0f, 1.0f}), 2048);  // never given a table
    for (float v : g) ASSERT_EQ(v, 1.0f);
    // Sizes that do not divide the phase range evenly. 20 Hz over 8192 frames is about 3.7 cycles,
    // so the read position passes the table's end several times.
    for (size_t n : {size_t(1), size_t(3), size_t(1000), size_t(44100)}) {
        const auto table = positiveSine(n);
        g = gainOf(effect("trem", {20.0f, 1.0f}, &table), 8192);
        for (float v : g) ASSERT_TRUE(v >= -1e-6f && v <= 1.0f + 1e-6f) << n;
    }
}

TEST(TremoloKernel, ASwapWhileRenderingCrossfadesWithoutAClickAndFreesTheOldTableOffTheRenderThread) {
    const auto sineTable = positiveSine();
    std::vector<float> inverse(sineTable.size());
    for (size_t i = 0; i < inverse.size(); ++i) inverse[i] = 1.0f - sineTable[i];
    auto unit = effect("trem", {5.0f, 1.0f}, &sineTable);
    auto& kernel = *static_cast<TremoloDSP*>(unit->dsp());
    platform::UnitRenderDriver driver(unit);
    const auto x = sine(44100, 1000, 44100);
    driver.setSource([&](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = x[size_t(t) + i];
    });
    std::vector<float> y;
    LfoReference lfo(sineTable);
    std::vector<double> hardSwitch;  // what an instant table change would give
    auto take = [&] {
        y.insert(y.end(), driver.output().floatChannelData()[0], driver.output().floatChannelData()[0] + 256);
    };
    // Swapped where the two tables differ most (the LFO at its trough).
    for (int k = 0; k < 26; ++k) {
        driver.render(256);
        take();
    }
    const size_t swapAt = y.size();
    unit->setWavetable(inverse, 0);
    // Cleared after the hand-over, which runs on this thread outside the count; only the four
    // render calls are measured, and they contain the whole crossfade.
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        for (int k = 0; k < 4; ++k) {
            driver.render(256);
            take();
        }
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // The crossfade, against the equations: same phase on both tables, 0.005 per frame.
    for (size_t i = 0; i < y.size(); ++i) {
        // Read without advancing, since the call two lines below makes this frame's single step.
        const float p = lfo.next(5.0f, 1.0f, false);
        const float q = p;  // both tables are read at the same phase
        lfo.next(5.0f, 1.0f);
        // The first frame after the swap already has weight 0.005, and the 200th reaches 1.
        const double c = i < swapAt ? 1.0 : std::min(0.005 * double(i - swapAt + 1), 1.0);
        // The inverse table reads 1 - p, so its gain is p. Halfway, at c = 0.5, the result is 0.5
        // whatever p is.
        const double gain = i < swapAt ? 1.0 - double(q) : (1.0 - double(p)) * (1.0 - c) + c * (1.0 - (1.0 - double(q)));
        ASSERT_NEAR(y[i], float(double(x[i]) * gain), 2e-6) << i;
        hardSwitch.push_back(double(x[i]) * (i < swapAt ? 1.0 - double(q) : double(q)));
    }
    double ownStep = 0, swapStep = 0, hardStep = 0;
    // The steepest step of the input tone itself is the yardstick: a swap may not add a noticeably
    // larger one.
    for (size_t i = 1; i < swapAt; ++i) ownStep = std::max(ownStep, std::fabs(double(x[i]) - x[i - 1]));
    for (size_t i = swapAt; i < swapAt + 256; ++i) {
        swapStep = std::max(swapStep, std::fabs(double(y[i]) - y[i - 1]));
        hardStep = std::max(hardStep, std::fabs(hardSwitch[i] - hardSwitch[i - 1]));
    }
    EXPECT_LE(swapStep, ownStep * 1.001) << "a click at the swap";
    EXPECT_GT(hardStep, ownStep * 1.3) << "the case is too easy to show a click";

    // Old tables leave memory at a later hand-over, on this thread, never while in use.
    EXPECT_EQ(kernel.swap().ownedCount(), 2u);
    unit->setWavetable(sineTable, 0);
    EXPECT_EQ(kernel.swap().ownedCount(), 3u);  // the first table is still the previous one
    driver.render(256);                         // retires it
    unit->setWavetable(inverse, 0);             // and frees it here
    EXPECT_EQ(kernel.swap().ownedCount(), 3u);
}

TEST(TremoloKernel, SwapsFromAnotherThreadWhileRendering) {
    const auto a = positiveSine();
    std::vector<float> b(4096, 0.25f);
    auto unit = effect("trem", {30.0f, 1.0f}, &a);
    platform::UnitRenderDriver driver(unit);
    driver.setSource([](platform::NSInteger, int64_t, AVAudioPCMBuffer& buf) {
        for (uint32_t c = 0; c < 2; ++c) std::fill_n(buf.floatChannelData()[c], buf.frameLength(), 1.0f);
    });
    std::atomic<bool> done{false};
    std::thread setter([&] {
        // Alternates the two tables as fast as the scheduler allows, so hand-overs land at
        // arbitrary points of the render calls and some tables are replaced before being rendered.
        for (int k = 0; !done; ++k) {
            unit->setWavetable(k % 2 ? a : b, 0);
            std::this_thread::yield();
        }
    });
    // Gathered in a flag instead of asserted in the loop: a fatal assertion would return while the
    // setter thread is still joinable, and its destructor would end the process.
    bool inRange = true;
    for (int k = 0; k < 400; ++k) {
        driver.render(128);
        for (uint32_t i = 0; i < 128; ++i) {
            const float g = driver.output().floatChannelData()[0][i];
            inRange = inRange && g >= -1e-6f && g <= 1.0f + 1e-6f;
        }
    }
    done = true;
    // Joined before the hand-overs below, so that this thread alone sets tables when the count is
    // taken.
    setter.join();
    EXPECT_TRUE(inRange);
    // Tables the renderer skipped are freed once it has retired a newer one: a few more hand-overs
    // leave only what it may still read (previous, current) and the newest.
    for (int k = 0; k < 3; ++k) {
        driver.render(128);
        unit->setWavetable(a, 0);
    }
    EXPECT_LE(static_cast<TremoloDSP*>(unit->dsp())->swap().ownedCount(), 3u);
}

TEST(TremoloKernel, ResetRestartsTheLfoAndReinitialisationRepublishesTheStoredTable) {
    const auto table = positiveSine();
    auto unit = effect("trem", {10.0f, 1.0f}, &table);
    auto& kernel = *static_cast<TremoloDSP*>(unit->dsp());
    {
        platform::UnitRenderDriver driver(unit);
        driver.setSource([](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < 2; ++c) std::fill_n(b.floatChannelData()[c], b.frameLength(), 1.0f);
        });
        // At 10 Hz, 300 frames move the phase by about 0.07 of a cycle, so the sample after the
        // reset matches the first one only if the phase went back to its start.
        driver.render(300);
        const float first = driver.output().floatChannelData()[0][0];
        unit->reset();
        driver.render(8);
        EXPECT_EQ(driver.output().floatChannelData()[0][0], first);
    }
    // After deinit a table handed in is stored, and the next init crossfades to it.
    std::vector<float> half(4096, 0.5f);
    unit->setWavetable(half, 0);
    EXPECT_EQ(kernel.storedWaveform(), half);
    platform::UnitRenderDriver driver(unit);
    driver.setSource([](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c) std::fill_n(b.floatChannelData()[c], b.frameLength(), 1.0f);
    });
    driver.render(512);
    // By frame 511 the 200-frame crossfade is over, and the constant table of 0.5 at full depth
    // gives a gain of 0.5.
    EXPECT_NEAR(driver.output().floatChannelData()[0][511], 0.5f, 1e-6);
}

TEST(AutoPannerKernel, MatchesTheLfoAndThePanLaw) {
    const auto table = positiveSine();
    const auto left = noiseBurst(5000, 61), right = noiseBurst(5000, 62);
    auto r = renderUnit(effect("apan", {9.0f, 0.75f}, &table), {left, right}, left.size());
    LfoReference lfo(table);
    for (size_t i = 0; i < left.size(); ++i) {
        const float o = lfo.next(9.0f, 1.0f);
        // The LFO's 0 to 1 becomes -1 to 1 before the depth scales it. At the top, pan is 0.75, b
        // is 0.875 and the angle 78.75 degrees, giving gains of about 0.195 left and 0.981 right.
        const float pan = float((2.0 * double(o) - 1.0) * 0.75);
        const float b = float((double(pan) + 1.0) * 0.5);
        // The intermediate roundings to float are part of the expected result, because both
        // channels are compared for exact equality.
        const double theta = double(float(double(b) * (kPi / 2)));
        ASSERT_EQ(r.out[0][i], float(std::cos(theta) * double(left[i]))) << i;
        ASSERT_EQ(r.out[1][i], float(std::sin(theta) * double(right[i]))) << i;
    }
}

TEST(AutoPannerKernel, EqualPowerSweepBetweenMinusAndPlusDepth) {
    const auto table = positiveSine();
    for (float depth : {0.0f, 0.4f, 1.0f}) {
        auto r = renderUnit(effect("apan", {4.0f, depth}, &table), {std::vector<float>(44100, 1.0f)}, 44100);
        // Both start outside the pan range of -1 to 1, so the first frame replaces them.
        double lowest = 2, highest = -2;
        for (size_t i = 0; i < 44100; ++i) {
            const double l = r.out[0][i], rr = r.out[1][i];
            ASSERT_NEAR(l * l + rr * rr, 1.0, 1e-6) << depth << " at " << i;
            // The pan position the gains stand for.
            const double pan = std::atan2(rr, l) / (kPi / 2) * 2 - 1;
            lowest = std::min(lowest, pan);
            highest = std::max(highest, pan);
        }
        EXPECT_NEAR(lowest, -depth, 1e-4) << depth;
        EXPECT_NEAR(highest, depth, 1e-4) << depth;
        if (depth == 0) {
            EXPECT_NEAR(r.out[0][100], 0.70710678f, 1e-6);
        }
    }
}

TEST(AutoPannerKernel, WithoutOrWithAnOddTableItStaysSafe) {
    auto r = renderUnit(effect("apan", {4.0f, 1.0f}), {std::vector<float>(1024, 1.0f)}, 1024);
    for (size_t i = 0; i < 1024; ++i) {  // no waveform: the pan holds the centre
        ASSERT_NEAR(r.out[0][i], 0.70710678f, 1e-6);
        ASSERT_NEAR(r.out[1][i], 0.70710678f, 1e-6);
    }
    for (size_t n : {size_t(3), size_t(44100)}) {
        const auto table = positiveSine(n);
        r = renderUnit(effect("apan", {50.0f, 1.0f}, &table), {std::vector<float>(8192, 1.0f)}, 8192);
        // The squares add up to 1 for whatever pan position the table yields, so this holds
        // without knowing how an odd size is interpolated.
        for (size_t i = 0; i < 8192; ++i)
            ASSERT_NEAR(double(r.out[0][i]) * r.out[0][i] + double(r.out[1][i]) * r.out[1][i], 1.0, 1e-5) << n;
    }
}

namespace {

// A driver feeding the panner ones, and the left and right gains the reference oscillator gives
// its 1001st frame at 10 Hz.
void feedOnes(platform::UnitRenderDriver& driver) {
    driver.setSource([](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c) std::fill_n(b.floatChannelData()[c], b.frameLength(), 1.0f);
    });
}
std::pair<float, float> panAtFrame1000(const std::vector<float>& table) {
    LfoReference lfo(table);
    float o = 0;
    // The bound is inclusive: 1001 reads, the last at phase 1000 × 3804, about 0.227 of a cycle.
    // That is the frame a driver renders next after 1000 frames.
    for (int i = 0; i <= 1000; ++i) o = lfo.next(10.0f, 1.0f);
    const float pan = float(2.0 * double(o) - 1.0);
    const float b = float((double(pan) + 1.0) * 0.5);
    return {float(std::cos(double(float(double(b) * (kPi / 2))))), float(std::sin(double(float(double(b) * (kPi / 2)))))};
}

}  // namespace

TEST(AutoPannerKernel, ResetKeepsTheLfoRunning) {
    const auto table = positiveSine();
    auto unit = effect("apan", {10.0f, 1.0f}, &table);
    platform::UnitRenderDriver driver(unit);
    feedOnes(driver);
    driver.render(1000);
    unit->reset();
    driver.render(1);
    // Unlike the tremolo, a reset leaves the phase alone. The left gain here is about 0.008, where
    // a restarted LFO would give 0.707.
    EXPECT_EQ(driver.output().floatChannelData()[0][0], panAtFrame1000(table).first);
}

// At depth 0 the oscillator runs on: once the depth comes back, the pan is where it would have been.
TEST(AutoPannerKernel, TheLfoRunsOnAtDepthZero) {
    const auto table = positiveSine();
    auto unit = effect("apan", {10.0f, 0.0f}, &table);
    unit->dsp()->setParameter(1, 0.0f, true);
    platform::UnitRenderDriver driver(unit);
    feedOnes(driver);
    driver.render(1000);
    EXPECT_EQ(driver.output().floatChannelData()[0][999], float(std::cos(double(float(0.5 * (kPi / 2))))));
    // Passing true applies the depth at once. With a glide, the single frame rendered next would
    // not yet be at full depth.
    unit->dsp()->setParameter(1, 1.0f, true);
    driver.render(1);
    const auto [left, right] = panAtFrame1000(table);
    EXPECT_EQ(driver.output().floatChannelData()[0][0], left);
    EXPECT_EQ(driver.output().floatChannelData()[1][0], right);
}

TEST(PhaserKernel, MatchesTheBlockEquations) {
    const PhaserReference settings[] = {
        {100, 800, 1000, 1.5f, 0, 1, 0, 0, 30},     {300, 3000, 200, 2.0f, 0, 0.6f, 0.7f, 1, 120},
        {100, 800, 1000, 1.5f, 1, 1, 0.3f, 0, 360}, {2000, 500, 50, 1.1f, 0, 1, 0.9f, 0, 24},
    };
    const auto left = noiseBurst(3000, 71), right = noiseBurst(3000, 72);
    // Taken by value, because compute() changes the filter and LFO state and each setting must
    // start from zeros.
    for (PhaserReference ref : settings) {
        auto unit = effect("phas", {ref.minimum, ref.maximum, ref.width, ref.ratio, ref.vibrato, ref.depth,
                                    ref.feedback, ref.invert, ref.bpm});
        auto r = renderUnit(unit, {left, right}, left.size());
        for (size_t i = 0; i < left.size(); ++i) {
            float l, rr;
            ref.compute(left[i], right[i], l, rr);
            ASSERT_NEAR(r.out[0][i], l, 1e-5) << ref.minimum << " at " << i;
            ASSERT_NEAR(r.out[1][i], rr, 1e-5) << ref.minimum << " at " << i;
        }
    }
}

TEST(PhaserKernel, DepthZeroPassesTheSignalAndTheChannelsStayApart) {
    const auto left = noiseBurst(2048, 81), right = noiseBurst(2048, 82);
    auto r = renderUnit(effect("phas", {100, 800, 1000, 1.5f, 0, 0, 0, 0, 30}), {left, right}, 2048);
    // With depth 0 the dry share is exactly 1 and the filtered share exactly 0, so the samples
    // match bit for bit.
    EXPECT_EQ(r.out[0], left);
    EXPECT_EQ(r.out[1], right);
    // Each side's output depends on its own input only.
    const std::vector<float> silence(2048, 0.0f);
    auto a = renderUnit(effect("phas", {100, 800, 300, 1.5f, 0, 1, 0.5f, 0, 60}), {left, right}, 2048);
    // Only the right input changes, to silence: the left output must stay identical and the right
    // must be exactly 0, despite the feedback.
    auto b = renderUnit(effect("phas", {100, 800, 300, 1.5f, 0, 1, 0.5f, 0, 60}), {left, silence}, 2048);
    EXPECT_EQ(a.out[0], b.out[0]);
    for (float v : b.out[1]) ASSERT_EQ(v, 0.0f);
}

TEST(PhaserKernel, TheNotchesMoveWithTheLfo) {
    // A steady 600 Hz tone is notched each time the sweep passes it: its level swings at the LFO's
    // rate (60 bpm = 1 Hz); without LFO movement, or with the sweep collapsed, the level holds.
    const auto x = sine(44100 * 2, 600, 44100);
    auto levelSwing = [&](float minimum, float maximum, float bpm) {
        auto r = renderUnit(effect("phas", {minimum, maximum, 300, 1.5f, 0, 1, 0, 0, bpm}), {x}, x.size());
        auto e = envelope(r.out[0], 441);
        e.erase(e.begin(), e.begin() + 4);  // settling
        const auto [lo, hi] = std::minmax_element(e.begin(), e.end());
        // The returned position counts from after the four erased windows, so callers add 4 to
        // index a full envelope.
        return std::pair{20 * std::log10(*hi / *lo), size_t(lo - e.begin())};
    };
    const auto [swing, where] = levelSwing(100, 2000, 60);
    EXPECT_GT(swing, 12.0);
    EXPECT_LT(levelSwing(100, 2000, 0).first, 0.1);
    EXPECT_LT(levelSwing(2000, 100, 60).first, 0.1);
    // The dip comes back one LFO period (100 windows of 10 ms) later.
    auto r = renderUnit(effect("phas", {100, 2000, 300, 1.5f, 0, 1, 0, 0, 60}), {x}, x.size());
    auto e = envelope(r.out[0], 441);
    const size_t dip = where + 4;
    // Two seconds give 200 windows, so this requires a first dip early enough for the whole search
    // range one period later to exist.
    ASSERT_LT(dip + 100 + 3, e.size());
    // Searches seven windows, 97 to 103 after the first dip, which tolerates a shift of three
    // windows either way.
    const auto next = std::min_element(e.begin() + long(dip + 97), e.begin() + long(dip + 104));
    // The second dip, measured against the loudest settled window, may be at most 3 dB shallower
    // than the first.
    EXPECT_LT(20 * std::log10(*next / *std::max_element(e.begin() + 4, e.end())), -swing + 3);
}

TEST(PhaserKernel, ResetRestartsFromSilence) {
    auto unit = effect("phas", {100, 800, 200, 1.5f, 0, 1, 0.9f, 0, 30});
    platform::UnitRenderDriver driver(unit);
    bool feed = true;
    driver.setSource([&](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c) std::fill_n(b.floatChannelData()[c], b.frameLength(), feed ? 0.5f : 0.0f);
    });
    driver.render(2048);
    // From here the input is silent, so any output could only come from old filter or feedback
    // state, which a feedback of 0.9 would keep ringing.
    feed = false;
    unit->reset();
    // A single frame, because the next one would already rotate the LFO away from its starting
    // pair.
    driver.render(1);
    const auto* m = static_cast<PhaserDSP*>(unit->dsp())->module();
    EXPECT_EQ(m->lfoSin[0], 0.0f);  // the LFO starts again at sine 0, cosine 1
    EXPECT_EQ(m->lfoCos[0], 1.0f);
    EXPECT_EQ(driver.output().floatChannelData()[0][0], 0.0f);
    driver.render(512);
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(driver.output().floatChannelData()[1][i], 0.0f) << i;
}

TEST(EffectKernels, RenderingAllocatesNothingAndOneChannelFormatsAreSafe) {
    const auto table = positiveSine();
    struct Case {
        const char* code;
        std::vector<float> values;
    };
    const Case cases[] = {{"rvsc", {0.8f, 6000}},
                          {"trem", {5, 0.7f}},
                          {"apan", {3, 0.9f}},
                          {"phas", {100, 800, 1000, 1.5f, 0, 1, 0.4f, 0, 90}}};
    for (const auto& c : cases) {
        for (uint32_t channels : {2u, 1u}) {
            auto unit = instantiateAudioUnit(KernelUnitForm::effect, c.code);
            unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(48000, channels));
            unit->setWavetable(table, 0);
            platform::UnitRenderDriver driver(unit);
            const auto x = noiseBurst(4096, 91);
            driver.setSource([&](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
                for (uint32_t ch = 0; ch < b.format().channelCount(); ++ch)
                    for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[ch][i] = x[(size_t(t) + i) % 4096];
            });
            // The first render and the hand-over come before the counter is cleared, so that
            // start-up work is not counted while the crossfade they set off is.
            driver.render(512);
            unit->setWavetable(table, 0);  // a live hand-over for the tremolo
            testsupport::resetCountedAllocations();
            bool finite = true;
            {
                testsupport::CountAllocationsScope scope;
                for (int call = 0; call < 8; ++call) {
                    AUParameterAddress address = 0;
                    // Targets alternate between 1.1 and 0.9 times the base value, so each call has
                    // new parameter changes to process.
                    for (float v : c.values) unit->dsp()->setParameter(address++, v * (call % 2 ? 0.9f : 1.1f), false);
                    // On for call 5 only, so the counted stretch covers both entering and leaving
                    // bypass.
                    unit->setShouldBypassEffect(call == 5);
                    driver.render(call % 2 ? 512 : 64);
                    // Reads channel 0 alone, the one that exists in both the stereo and the mono
                    // format.
                    for (uint32_t i = 0; i < driver.output().frameLength(); ++i)
                        finite = finite && std::isfinite(driver.output().floatChannelData()[0][i]);
                }
            }
            EXPECT_EQ(testsupport::countedAllocations(), 0u) << c.code << " " << channels;
            EXPECT_TRUE(finite) << c.code << " " << channels;
        }
    }
}
