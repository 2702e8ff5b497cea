/*
 * Checks the sp_wpkorg35 filter against a reference that evaluates its equations sample by sample,
 * and against measured sine gains. The wrapper owns one filter per scope and borrows the Context's
 * sp, so the Context is declared first and dies last. Parameters are written into the filter's
 * fields before a compute call. Each sample depends on the state left by the one before, so both
 * sides must see the same input in the same order. Block and pair processing are then held to the
 * frame-by-frame results bit for bit.
 */
#include "kernels/modules/Korg35.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tessaly;
using namespace testsupport;

namespace {

// The filter's equations evaluated directly, step by step, with the stated precisions.
struct Korg35Reference {
    double sr;
    float G = 0, fb2 = 0, fbHp = 0, alpha = 0;
    float s1 = 0, s2 = 0, s3 = 0;
    float lastCutoff = -1, lastRes = -1;

    // Pre-warps the cutoff so that g reduces to tan(pi * cutoff / sr). At 1000 Hz and 44100 that
    // is about 0.07136, so G = 0.07136 / 1.07136 = 0.0666.
    void coefficients(float cutoff, float res) {
        float T = 1.0f / float(sr);
        float wd = float(double(cutoff) * 6.283185307179586);
        float arg = T * wd * 0.5f;
        float k = 2.0f / T;
        float wa = float(double(k) * std::tan(double(arg)));
        float g = T * wa * 0.5f;
        G = float(double(g) / (1.0 + double(g)));
        fb2 = float(double(std::fma(-res, G, res)) / (1.0 + double(g)));
        fbHp = float(-1.0 / (1.0 + double(g)));
        float a = res * G;
        float b = a * G;
        // Solves the delay-free feedback loop, so u follows directly from the current input. With
        // res 1 and G 0.0666 it is 1 / (1 - 0.0666 + 0.0044) = 1.0663.
        alpha = float(1.0 / (1.0 - double(a) + double(b)));
    }

    float run(float x, float cutoff, float res, float sat) {
        if (cutoff != lastCutoff || res != lastRes) coefficients(cutoff, res);
        lastCutoff = cutoff;
        lastRes = res;
        float v = (x - s1) * G;
        float y1 = s1 + v;
        s1 = y1 + v;
        // s2 and s3 must still hold the previous sample's state here; updating them earlier would
        // feed the loop the wrong history.
        float u = alpha * (y1 + (s2 * fb2 + s3 * fbHp));
        if (sat > 0) u = float(std::tanh(double(sat * u)));
        v = (u - s2) * G;
        float y = s2 + v;
        s2 = y + v;
        v = (y * res - s3) * G;
        float w = s3 + v;
        s3 = w + v;
        // Takes the resonance back out of the level. At 0 this would be 0 times infinity, hence
        // the branch.
        if (res > 0) return float(double(y * res) * (1.0 / double(res)));
        return y;  // resonance 0 passes the low-pass
    }
};

struct Korg35 {
    explicit Korg35(Context& c) : sp(c.sp) {
        sp_wpkorg35_create(&p);
        sp_wpkorg35_init(sp, p);
    }
    ~Korg35() { sp_wpkorg35_destroy(&p); }
    float run(float x) {
        float y;
        sp_wpkorg35_compute(sp, p, &x, &y);
        return y;
    }
    sp_context* sp;
    sp_wpkorg35* p = nullptr;
};

double sineGain(float cutoff, float res, double freq) {
    Context c;
    Korg35 f(c);
    f.p->cutoff = cutoff;
    f.p->resonance = res;
    // Half a second is rendered and its first half dropped, leaving 11025 settled frames for both
    // RMS values.
    const std::size_t n = 44100 / 2;
    auto in = sine(n, freq, 44100, 1.0f);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = f.run(in[i]);
    return rms(out, n / 2, n) / rms(in, n / 2, n);
}

}  // namespace

TEST(Korg35, InitialCoefficientsAtOneKilohertz) {
    Context c;
    Korg35 f(c);
    // The kernel subtracts 0.0001 from the cutoff before it reaches the module.
    const float cutoff = 1000.0f + -0.0001f;
    // Floats just below 1000 are about 0.000061 apart, so the subtraction lands two steps down;
    // near 22050 they are about 0.002 apart and it vanishes.
    EXPECT_EQ(cutoff, 999.99988f);
    EXPECT_EQ(22050.0f + -0.0001f, 22050.0f);
    f.p->cutoff = cutoff;
    float x = 0, y = 0;
    sp_wpkorg35_compute(c.sp, f.p, &x, &y);
    EXPECT_FLOAT_EQ(f.p->lpf1G, 0.066605777f);
    EXPECT_FLOAT_EQ(f.p->lpf2Feedback, 0.87122476f);
    EXPECT_FLOAT_EQ(f.p->hpfFeedback, -0.93339425f);
    EXPECT_FLOAT_EQ(f.p->alpha, 1.0662907f);
    EXPECT_EQ(f.p->saturation, 0.0f);
    // Just below half the rate the pre-warped gain reaches 1 and the output stays finite.
    f.p->cutoff = 22050.0f;
    x = 1.0f;
    for (int i = 0; i < 64; ++i) {
        sp_wpkorg35_compute(c.sp, f.p, &x, &y);
        ASSERT_TRUE(std::isfinite(y));
    }
    EXPECT_NEAR(f.p->lpf1G, 1.0f, 1e-6f);
}

TEST(Korg35, NoiseBurstMatchesTheEquations) {
    struct Case {
        float cutoff, res, sat;
    };
    // Resonance 0 takes the plain return, saturation 2 the tanh, and 22050 puts the tangent at its
    // pole.
    const Case cases[] = {{999.99988f, 1.0f, 0.0f}, {250.0f, 1.9f, 0.0f},  {5000.0f, 0.3f, 2.0f}, {22050.0f, 1.0f, 0.0f},
                          {3000.0f, 0.0f, 0.0f},     {20300.0f, 1.0f, 0.0f}, {12000.0f, 1.9f, 0.0f}};
    const auto in = noiseBurst(2048, 11);
    for (const auto& cs : cases) {
        Context c;
        Korg35 f(c);
        Korg35Reference ref{44100.0};
        for (std::size_t i = 0; i < in.size(); ++i) {
            // Sweep the cutoff over the second half to exercise the per-sample update.
            const float cutoff = i < 1024 ? cs.cutoff : cs.cutoff * (1.0f - 0.0002f * float(i - 1024));
            // The sweep factor falls to about 0.795 at i = 2047, so 22050 Hz ends near 17540 Hz.
            f.p->cutoff = cutoff;
            f.p->resonance = cs.res;
            f.p->saturation = cs.sat;
            const float got = f.run(in[i]);
            const float want = ref.run(in[i], cutoff, cs.res, cs.sat);
            ASSERT_TRUE(std::isfinite(got));
            ASSERT_NEAR(got, want, 1e-6) << cs.cutoff << " " << cs.res << " at " << i;
        }
    }
}

TEST(Korg35, CornerSitsAtTheCutoff) {
    // Near-zero resonance leaves two one-pole low-passes: half amplitude at the cutoff.
    for (float fc : {200.0f, 1000.0f, 4000.0f}) {
        // Each pole gives 1/sqrt(2) at the cutoff, hence 0.5 for two. Five times the cutoff gives
        // at most about 1/26, under the 0.05 limit.
        EXPECT_NEAR(sineGain(fc, 0.01f, fc / 20), 1.0, 0.02) << fc;
        EXPECT_NEAR(sineGain(fc, 0.01f, fc), 0.5, 0.03) << fc;
        EXPECT_LT(sineGain(fc, 0.01f, fc * 5), 0.05) << fc;
    }
    // Resonance lifts the response at the corner, not in the pass band.
    EXPECT_GT(sineGain(1000.0f, 1.9f, 1000.0), 2.0 * sineGain(1000.0f, 0.01f, 1000.0));
    EXPECT_NEAR(sineGain(1000.0f, 1.9f, 50.0), 1.0, 0.05);
}

TEST(Korg35, ZeroResonancePassesTheLowPassInsteadOfSilence) {
    const double g0 = sineGain(1000.0f, 0.0f, 100.0);
    EXPECT_NEAR(g0, 1.0, 0.02);
    EXPECT_NEAR(g0, sineGain(1000.0f, 1e-6f, 100.0), 1e-3);
}

TEST(Korg35, ResetClearsStateAndChannelsAreIndependent) {
    Context c;
    Korg35 left(c), right(c);
    const auto in = noiseBurst(256, 5);
    // Interleaved calls with equal input expose shared state: the second filter would see history
    // already moved on by the first.
    for (float x : in) ASSERT_EQ(left.run(x), right.run(x));
    sp_wpkorg35_init(c.sp, left.p);
    EXPECT_EQ(left.p->lpf1State, 0.0f);
    EXPECT_EQ(left.p->lpf2State, 0.0f);
    EXPECT_EQ(left.p->hpfState, 0.0f);
    EXPECT_EQ(left.p->cutoff, 1000.0f);
    EXPECT_EQ(left.run(0.0f), 0.0f);
}

TEST(Korg35, RunsOfFramesMatchFrameByFrameExactly) {
    struct Case {
        float cutoff, res, sat;
    };
    const Case cases[] = {{999.99988f, 1.0f, 0.0f}, {250.0f, 1.9f, 0.0f}, {5000.0f, 0.3f, 2.0f}, {3000.0f, 0.0f, 0.0f}};
    const auto left = noiseBurst(1000, 3), right = noiseBurst(1000, 4);
    for (const auto& cs : cases) {
        Context c;
        Korg35 oneL(c), oneR(c), blockL(c), pairL(c), pairR(c);
        for (auto* p : {oneL.p, oneR.p, blockL.p, pairL.p, pairR.p}) {
            p->cutoff = cs.cutoff;
            p->resonance = cs.res;
            p->saturation = cs.sat;
        }
        std::vector<float> wantL, wantR;
        for (std::size_t i = 0; i < left.size(); ++i) {
            wantL.push_back(oneL.run(left[i]));
            wantR.push_back(oneR.run(right[i]));
        }
        // Uneven runs, the block one in place.
        std::vector<float> gotBlock = left, gotL(left.size()), gotR(left.size());
        // Runs are 1, 4, 13, 40, 121, 364 and then 1093 cut to the 457 frames left. The position
        // must advance by the old run before run grows, or frames would be skipped.
        for (std::size_t at = 0, run = 1; at < left.size(); at += run, run = run * 3 + 1) {
            const auto n = uint32_t(std::min(run, left.size() - at));
            sp_wpkorg35_compute_block(c.sp, blockL.p, &gotBlock[at], &gotBlock[at], n);
            sp_wpkorg35_compute_pair(c.sp, pairL.p, pairR.p, &left[at], &right[at], &gotL[at], &gotR[at], n);
        }
        EXPECT_EQ(gotBlock, wantL) << cs.cutoff;
        EXPECT_EQ(gotL, wantL) << cs.cutoff;
        EXPECT_EQ(gotR, wantR) << cs.cutoff;
        // Equal output could still hide a differing state, from which the next run would start.
        EXPECT_EQ(pairR.p->hpfState, oneR.p->hpfState);
    }
}
