/*
 * Checks the pulse oscillator against a direct evaluation of its equations, then its wave shape
 * and its behaviour with values out of range. The reference squares a sawtooth, differences it to
 * get a sawtooth back, and subtracts a copy delayed by the pulse width. It keeps the whole history
 * in a vector, so the delay is a plain index. Pulse instances carry phase and delay state from one
 * run to the next, so exact comparisons start from new or re-initialised ones.
 */
#include "kernels/modules/PulseOscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

struct Pulse {
    explicit Pulse(Context& c) : c(c) {
        sp_blsquare_create(&p);
        sp_blsquare_init(c.sp, p);
    }
    ~Pulse() { sp_blsquare_destroy(&p); }
    // Writes the controls before each sample and continues from the state the last run left.
    std::vector<float> run(size_t n, float freq, float width, float amp = 1.0f) {
        std::vector<float> y(n);
        for (size_t i = 0; i < n; ++i) {
            *p->freq = freq;
            *p->width = width;
            *p->amp = amp;
            sp_blsquare_compute(c.sp, p, nullptr, &y[i]);
        }
        return y;
    }
    Context& c;
    sp_blsquare* p = nullptr;
};

// The differenced parabola minus its delayed copy, over the whole output history.
std::vector<float> reference(size_t n, float freq, float width, float rate = 44100) {
    std::vector<float> v(n), y(n);
    float phase = 0, previousSquare = 0;
    const float f = std::max(freq, 23.4489f);
    // The delay in samples, limited to 2047. For 440 Hz and width 0.25 it is 25.057, so the copy
    // mixes 0.943 of the value 25 samples back with 0.057 of the one 26 back.
    const float D = std::clamp(rate * (width / f), 0.0f, 2047.0f);
    const int whole = int(D);
    const float lower = float(whole + 1) - D, upper = D - float(whole);
    for (size_t i = 0; i < n; ++i) {
        phase = std::fmod(f * (1.0f / rate) + phase, 1.0f);
        const float s = 2 * phase - 1, q = s * s;
        // The first difference has no real predecessor: at 440 Hz it would be a spike of about 24,
        // so it is multiplied by 0. The last factor brings the sawtooth to about -1 to 1 at any
        // frequency.
        v[i] = (q - previousSquare) * (i == 0 ? 0.0f : 1.0f) * (0.25f * rate / f);
        previousSquare = q;
        auto at = [&](long k) { return k < 0 ? 0.0f : v[size_t(k)]; };
        y[i] = v[i] - (at(long(i) - whole) * lower + at(long(i) - whole - 1) * upper);
    }
    return y;
}

}  // namespace

TEST(PulseOscillatorModule, FollowsTheDifferencedParabolaEquations) {
    Context c;
    struct Case {
        float freq, width;
    };
    const Case cases[] = {{440, 0.5f}, {440, 0.25f}, {110, 0.9f}, {4000, 0.3f}, {10, 0.5f}, {0, 0.5f}};
    for (const Case& k : cases) {
        Pulse pulse(c);
        const auto y = pulse.run(6000, k.freq, k.width);
        const auto expected = reference(6000, k.freq, k.width);
        for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-5) << k.freq << " " << k.width << " " << i;
        EXPECT_EQ(y[0], 0.0f);  // the very first sample is muted
    }
}

TEST(PulseOscillatorModule, WidthShapesTheWave) {
    Context c;
    // Width 0.5 is a square of levels -1 and +1 with no offset; width 0 cancels itself out.
    Pulse square(c);
    // 441 Hz has a period of 100 samples, which makes the delay 50.
    const auto y = square.run(44100, 441, 0.5f);
    double mean = 0;
    int high = 0, low = 0;
    for (size_t i = 1000; i < y.size(); ++i) {
        mean += y[i];
        high += std::fabs(y[i] - 1.0f) < 0.05f;
        low += std::fabs(y[i] + 1.0f) < 0.05f;
    }
    EXPECT_NEAR(mean / double(y.size() - 1000), 0.0, 1e-3);
    EXPECT_GT(high + low, int(0.9 * double(y.size() - 1000)));
    EXPECT_NEAR(double(high) / double(low), 1.0, 0.05);
    Pulse silent(c);
    // The delay is 0, so each sample is subtracted from itself and the result is exactly 0.
    for (float v : silent.run(4000, 440, 0.0f)) ASSERT_EQ(v, 0.0f);
    // Below the lowest frequency, 0 included, it plays at the lowest.
    Pulse slow(c), lowest(c);
    EXPECT_EQ(slow.run(8000, 0.0f, 0.5f), lowest.run(8000, 23.4489f, 0.5f));
}

TEST(PulseOscillatorModule, ValuesOutsideTheirRangesKeepTheStateFinite) {
    Context c;
    Pulse pulse(c);
    // One instance goes through all the combinations, so a NaN that got into its state would also
    // show in later runs.
    for (float freq : {NAN, INFINITY, -INFINITY, 1e30f, -440.0f})
        for (float width : {NAN, INFINITY, -1.0f, 3.0f}) {
            for (float v : pulse.run(300, freq, width)) ASSERT_TRUE(std::isfinite(v)) << freq << " " << width;
        }
    const auto after = pulse.run(2000, 440, 0.5f);
    for (float v : after) ASSERT_TRUE(std::isfinite(v));
    // A re-initialisation keeps the engine and starts again from silence.
    const void* engine = pulse.p->ud;
    sp_blsquare_init(c.sp, pulse.p);
    EXPECT_EQ(pulse.p->ud, engine);
    // Exact equality with a new instance shows that nothing of the earlier runs is left.
    Pulse fresh(c);
    EXPECT_EQ(pulse.run(3000, 440, 0.3f), fresh.run(3000, 440, 0.3f));
}
