#include "kernels/modules/VariableDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

struct Delay {
    Delay(Context& c, float maxdel) : c(c) {
        sp_vdelay_create(&p);
        sp_vdelay_init(c.sp, p, maxdel);
    }
    ~Delay() { sp_vdelay_destroy(&p); }
    std::vector<float> run(const std::vector<float>& x, float del, float feedback = 0.0f) {
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            p->del = del;
            p->feedback = feedback;
            sp_vdelay_compute(c.sp, p, &x[i], &y[i]);
        }
        return y;
    }
    Context& c;
    sp_vdelay* p = nullptr;
};

// The interpolated read of the Part's equations over the whole input (no feedback).
float cubicRead(const std::vector<float>& x, long now, float del, int sr) {
    const float position = float(double(sr) * double(del));
    const long whole = long(position);
    const float f = position - float(whole);  // 0 <= f < 1: the read sits f samples past whole
    // Reading at now - whole - f: samples a = now - whole - 1 (older) and b = now - whole, with the
    // Part's index j = b - 1 and fraction 1 - f.
    auto at = [&](long k) { return k < 0 || k > now ? 0.0f : x[size_t(k)]; };
    const float g = f == 0.0f ? 0.0f : 1.0f - f;
    const long j = f == 0.0f ? now - whole : now - whole - 1;
    const float c2 = float(double(g * g - 1.0f) * (1.0 / 6.0));
    const float c1 = (g + 1.0f) * 0.5f;
    const float cm1 = c1 - 1.0f - c2, c1b = c1 - 3.0f * c2, c0 = 3.0f * c2 - g;
    return (cm1 * at(j - 1) + c0 * at(j) + c1b * at(j + 1) + c2 * at(j + 2)) * g + at(j);
}

}  // namespace

TEST(VariableDelayModule, BufferAndWholeSampleDelays) {
    Context c;
    Delay d(c, 10.0f);
    EXPECT_EQ(d.p->buf.size, 441001u * sizeof(float));
    EXPECT_EQ(d.p->del, 5.0f);
    const auto x = noiseBurst(2000, 1);
    // Delay 0 passes the sample just written, exactly.
    EXPECT_EQ(d.run(x, 0.0f), x);
    // Whole-sample delays read the sample written that many samples ago, exactly.
    for (float del : {1.0f / 44100.0f, 100.0f / 44100.0f, 0.01f}) {
        Delay line(c, 1.0f);
        const auto y = line.run(x, del);
        const size_t k = size_t(std::lround(del * 44100.0f));
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], i >= k ? x[i - k] : 0.0f) << del << " " << i;
    }
    // The maximum itself is reachable: 10 s at 44.1 kHz delays by 441,000 samples.
    Delay full(c, 10.0f);
    std::vector<float> x10(441000 + 5, 0.0f);
    x10[2] = 1.0f;
    const auto y10 = full.run(x10, 10.0f);
    EXPECT_EQ(y10[441002], 1.0f);
    EXPECT_EQ(y10[441001], 0.0f);
}

TEST(VariableDelayModule, FractionalDelaysInterpolateCubically) {
    Context c;
    const auto x = noiseBurst(3000, 2);
    for (float del : {0.25f / 44100.0f, 10.5f / 44100.0f, 0.00123f, 0.02f}) {
        Delay d(c, 0.1f);
        const auto y = d.run(x, del);
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], cubicRead(x, long(i), del, 44100), 2e-6) << del << " " << i;
    }
    // A sine delayed by a fraction of a sample keeps its level and shifts its phase.
    const auto s = sine(4000, 1000, 44100, 0.5f);
    Delay d(c, 0.1f);
    const auto y = d.run(s, 2.5f / 44100.0f);
    for (size_t i = 100; i < s.size(); ++i)
        ASSERT_NEAR(y[i], 0.5 * std::sin(2 * kPi * 1000 * (double(i) - 2.5) / 44100), 1e-3) << i;
}

TEST(VariableDelayModule, FeedbackRepeatsAtTheDelayWithItsGain) {
    Context c;
    Delay d(c, 1.0f);
    std::vector<float> x(44100 / 2, 0.0f);
    x[0] = 1.0f;
    const auto y = d.run(x, 0.1f, 0.5f);
    // The feedback takes the previous output, so each round trip is one sample longer than the delay.
    for (int k = 1; k <= 4; ++k) {
        const size_t at = size_t(k) * 4410 + size_t(k - 1);
        EXPECT_NEAR(y[at], std::pow(0.5, k - 1), 1e-6) << k;
        EXPECT_EQ(y[at - 1], 0.0f) << k;
    }
}

TEST(VariableDelayModule, ShortRingsInterpolateLinearlyAndNoDelayReadsOutsideTheRing) {
    Context c;
    // A ring of 3 samples or fewer uses linear interpolation.
    Delay small(c, 2.0f / 44100.0f);
    EXPECT_EQ(small.p->ringLength, 3);
    const auto x = noiseBurst(200, 3);
    const auto y = small.run(x, 0.5f / 44100.0f);
    for (size_t i = 1; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i] + 0.5f * (x[i - 1] - x[i]), 1e-7) << i;
    // Negative, above the ring and non-finite delays, and maxima that are no size, stay in bounds.
    for (float maxdel : {0.001f, 0.0f, -1.0f, NAN}) {
        Delay d(c, maxdel);
        for (float del : {-5.0f, -0.0005f, 0.0f, 0.0005f, 3.0f, 1e30f, INFINITY, NAN}) {
            const auto out = d.run(x, del, 0.3f);
            for (float v : out) ASSERT_TRUE(std::isfinite(v)) << maxdel << " " << del;
        }
    }
    EXPECT_EQ(sp_vdelay_buffer_size(c.sp, 1e9f), 0);
}
