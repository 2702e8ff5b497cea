/*
 * Compares a reverb module of three allpasses in series and four parallel combs with a direct
 * model that keeps whole signal histories instead of delay lines. The module's state lives in one
 * object that is used for several runs, so each run that should start from silence needs an
 * initialisation first.
 */
#include "kernels/modules/ChowningReverb.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

std::vector<float> run(sp_context* sp, sp_jcrev* p, const std::vector<float>& x) {
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) sp_jcrev_compute(sp, p, &x[i], &y[i]);
    return y;
}

// Three allpasses and four combs over whole signal histories.
std::vector<float> reference(const std::vector<float>& x) {
    const int apDelay[3] = {347, 113, 37};
    const int combDelay[4] = {1601, 1867, 2053, 2251};
    const float feedback[4] = {0.802f, 0.773f, 0.753f, 0.733f};
    const long n = long(x.size());
    // Times before the start read as 0, which stands for empty delay lines.
    auto at = [](const std::vector<float>& v, long k) { return k < 0 ? 0.0f : v[size_t(k)]; };
    std::vector<float> v[3], c[4], y(x.size(), 0.0f);
    for (auto& h : v) h.assign(x.size(), 0.0f);
    for (auto& h : c) h.assign(x.size(), 0.0f);
    for (long t = 0; t < n; ++t) {
        float s = 0.06f * x[size_t(t)];
        for (int k = 0; k < 3; ++k) {
            const float d = at(v[k], t - apDelay[k]);
            v[k][size_t(t)] = s + 0.7f * d;
            s = d - 0.7f * v[k][size_t(t)];
        }
        float sum = 0;
        for (int k = 0; k < 4; ++k) {
            c[k][size_t(t)] = s + feedback[k] * at(c[k], t - combDelay[k]);
            sum += c[k][size_t(t)];
        }
        // The sum comes out one sample late, so the last one has no place and is dropped.
        if (t + 1 < n) y[size_t(t + 1)] = sum;
    }
    return y;
}

}  // namespace

TEST(ChowningReverbModule, ImpulseAndNoiseFollowTheAllpassAndCombEquations) {
    Context c;
    sp_jcrev* p;
    sp_jcrev_create(&p);
    sp_jcrev_init(c.sp, p);
    // 12000 samples leave room for five rounds of the longest comb (5 × 2251 = 11255), so feedback
    // errors can build up and show.
    std::vector<float> impulse(12000, 0.0f);
    impulse[0] = 1.0f;
    const auto y = run(c.sp, p, impulse);
    EXPECT_EQ(y[0], 0.0f);
    // The impulse enters as 0.06, each allpass passes it on at once times -0.7, giving -0.02058,
    // and the four combs add up four copies.
    EXPECT_NEAR(y[1], 4 * (-0.06 * 0.7 * 0.7 * 0.7), 1e-7);  // -0.08232
    const auto expected = reference(impulse);
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], expected[i], 1e-7) << i;

    // Delays are samples, not seconds: the same at every rate.
    Context fast(96000);
    sp_jcrev_init(fast.sp, p);
    const auto noise = noiseBurst(12000, 5);
    const auto yNoise = run(fast.sp, p, noise);
    const auto expectedNoise = reference(noise);
    for (size_t i = 0; i < yNoise.size(); ++i) ASSERT_NEAR(yNoise[i], expectedNoise[i], 1e-6) << i;

    // A new initialisation clears the state.
    sp_jcrev_init(c.sp, p);
    EXPECT_EQ(run(c.sp, p, impulse), y);
    sp_jcrev_destroy(&p);
}
