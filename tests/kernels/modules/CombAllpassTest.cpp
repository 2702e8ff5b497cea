/*
 * Runs a comb and an allpass loop through one shared wrapper and checks their coefficients,
 * impulse responses, loops without a buffer and reinitialisation. The coefficient is derived
 * during compute from the decay time, so a test must process at least one sample before reading
 * it.
 */
#include "kernels/modules/CombAllpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// The four functions are template arguments, so both modules share one wrapper. Compute is typed
// noexcept, so a compute function without that promise would not compile here.
template <typename Loop, int (*Create)(Loop**), int (*Init)(sp_context*, Loop*, float), int (*Compute)(sp_context*, Loop*, const float*, float*) noexcept, int (*Destroy)(Loop**)>
struct LoopUnderTest {
    LoopUnderTest(Context& c, float looptime) : c(c) {
        Create(&p);
        Init(c.sp, p, looptime);
    }
    // The wrapper owns p, so it must not be copied, and the context it refers to must outlive it.
    ~LoopUnderTest() { Destroy(&p); }
    std::vector<float> run(const std::vector<float>& x, float revtime) {
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            p->revtime = revtime;
            Compute(c.sp, p, &x[i], &y[i]);
        }
        return y;
    }
    Context& c;
    Loop* p = nullptr;
};
using Comb = LoopUnderTest<sp_comb, sp_comb_create, sp_comb_init, sp_comb_compute, sp_comb_destroy>;
using Allpass = LoopUnderTest<sp_allpass, sp_allpass_create, sp_allpass_init, sp_allpass_compute, sp_allpass_destroy>;

}  // namespace

TEST(CombAllpassModules, CoefficientsFollowTheDecayTime) {
    Context c;
    // Comb in single precision with its cut-off below e^-36.84; allpass in double, no cut-off.
    for (float revtime : {0.0f, 0.01f, 0.0187f, 0.019f, 0.5f, 3.5f}) {
        Comb comb(c, 0.1f);
        Allpass allpass(c, 0.1f);
        comb.run({0.0f}, revtime);
        allpass.run({0.0f}, revtime);
        // Single precision is kept here because the comb is compared exactly. With a 0.1 s loop, a
        // decay of 0.0187 s gives about -36.94 and is cut to 0, while 0.019 s gives about -36.36
        // and is kept. A decay of 0 gives minus infinity, so both coefficients become 0.
        const float g = 0.1f * -6.9078f / revtime;
        EXPECT_EQ(comb.p->coef, g < -36.8413615f ? 0.0f : std::exp(g)) << revtime;
        EXPECT_EQ(allpass.p->coef, float(std::exp(double(0.1f) * -6.9078 / double(revtime)))) << revtime;
        if (revtime < 0.01875f) {
            EXPECT_EQ(comb.p->coef, 0.0f) << revtime;
        }
    }
}

TEST(CombAllpassModules, ImpulseResponsesAreTheirLoops) {
    Context c;
    EXPECT_EQ(sp_loop_buffer_size(c.sp, 0.1f), 4410u);
    // Decay 0 makes both a pure delay of the loop.
    Comb pureComb(c, 0.1f);
    Allpass pureAllpass(c, 0.1f);
    EXPECT_EQ(pureComb.p->bufsize, 4410u);
    // A second echo would fall on sample 8820, inside the 9000 samples, so a coefficient that is
    // not quite 0 would be seen.
    for (auto y : {pureComb.run(impulse(9000), 0.0f), pureAllpass.run(impulse(9000), 0.0f)})
        for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], i == 4410 ? 1.0f : 0.0f) << i;

    // Decay 1 s: the comb repeats every loop, each time scaled by the coefficient; after the decay
    // time it is 60 dB down. The allpass starts with -g, then (1 - g^2) g^(k-1) at each loop.
    Comb comb(c, 0.05f);
    Allpass allpass(c, 0.05f);
    const auto y = comb.run(impulse(44100 + 2206), 1.0f);
    const auto a = allpass.run(impulse(3 * 2205 + 1), 1.0f);
    const double g = comb.p->coef;
    EXPECT_NEAR(g, std::pow(10.0, -3.0 * 0.05), 1e-5);
    for (int k = 1; k <= 20; ++k) ASSERT_NEAR(y[size_t(k) * 2205], std::pow(g, k - 1), 1e-5) << k;
    // The index is 21 loops, the last sample of the run. The first echo has gain 1, so this one
    // has g^20, which is 10^-3 or -60 dB.
    EXPECT_NEAR(20 * std::log10(y[20 * 2205 + 2205]), -60.0, 0.1);
    const double ga = allpass.p->coef;
    EXPECT_NEAR(a[0], -ga, 1e-7);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(a[size_t(k) * 2205], (1 - ga * ga) * std::pow(ga, k - 1), 1e-6) << k;
}

TEST(CombAllpassModules, LoopsWithoutABufferPassTheInputAndTouchNoMemory) {
    Context c;
    // Shorter than half a sample, negative or not a number: no buffer at all.
    for (float looptime : {0.0f, 0.00001f, -1.0f, NAN}) {
        Comb comb(c, looptime);
        Allpass allpass(c, looptime);
        EXPECT_EQ(comb.p->bufsize, 0u) << looptime;
        const auto x = noiseBurst(64, 1);
        EXPECT_EQ(comb.run(x, 1.0f), x) << looptime;
        EXPECT_EQ(allpass.run(x, 1.0f), x) << looptime;
    }
}

TEST(CombAllpassModules, AReinitialisationOfTheSameLengthClearsTheLoopInPlace) {
    Context c;
    Comb comb(c, 0.1f);
    const auto first = comb.run(noiseBurst(9000, 2), 2.0f);
    void* buffer = comb.p->aux.ptr;
    // The same length keeps the same memory, so its contents have to be cleared explicitly. An old
    // sample left in the loop would break the exact match with the first run.
    sp_comb_init(c.sp, comb.p, 0.1f);
    EXPECT_EQ(comb.p->aux.ptr, buffer);
    EXPECT_EQ(comb.p->coef, 0.0f);
    EXPECT_EQ(comb.run(noiseBurst(9000, 2), 2.0f), first);
    sp_comb_init(c.sp, comb.p, 0.2f);
    EXPECT_EQ(comb.p->bufsize, 8820u);
}
