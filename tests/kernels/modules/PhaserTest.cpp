/*
 * Checks the phaser module against a second evaluation of its equations, then for behaviour: exact
 * pass-through, moving notches, silence after a restart. Controls carries one parameter set to
 * both sides; the wrapper copies it into the module's fields, while the reference takes it as an
 * argument with each sample. Both keep filter and LFO state between samples, so they agree only if
 * they start fresh together and get the same samples in the same order.
 */
#include "kernels/modules/Phaser.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tessaly;
using namespace testsupport;

namespace {

// The values match what DefaultsAfterInit expects of a new module, so Controls{} stands for
// untouched settings.
struct Controls {
    float minNotch = 100, maxNotch = 800, width = 1000, ratio = 1.5f, vibrato = 0, depth = 1, feedback = 0, invert = 0,
          bpm = 30;
};

// The phaser's equations evaluated directly: two LFO components, four all-pass sections a side.
struct PhaserReference {
    // 0.10472 is 2 pi / 60, so lfoFactor times bpm is the LFO's step in radians per sample; 30 bpm
    // is half a cycle a second.
    float invRate, lfoFactor;
    float s = 0, c = 0;
    bool started = false;
    // Indexed by side, section and age: [1] is one sample old, [2] two samples old, and [0] is not
    // used.
    float w[2][4][3] = {};
    float y1[2] = {0, 0};

    explicit PhaserReference(int sr) {
        const float rate = float(std::clamp(sr, 1, 192000));
        invRate = 1.0f / rate;
        lfoFactor = 0.10472f / rate;
    }

    void run(const Controls& k, float inL, float inR, float& outL, float& outR) {
        // The wet share. Vibrato makes it 1 whatever the depth; otherwise depth 1 gives 0.5, an
        // equal mix of dry and wet. The switch truncates, so 0.9 still counts as off.
        const float a = int(k.vibrato) ? 1.0f : 0.5f * k.depth;
        // Pole radius for a bandwidth in Hz: 1000 Hz at a rate of 44100 gives exp(-0.0712), about
        // 0.931.
        const float R = float(std::exp(double(invRate * (-3.14159f * k.width))));
        const float k1 = -2 * R, k2 = R * R;
        const float fmin = 6.28319f * k.minNotch;
        // Half the sweep, in radians per second. Taking the larger limit keeps it from going
        // negative: with 3000 and 500 it is 0 and the sweep stands still at 3000.
        const float D = 0.5f * (6.28319f * std::max(k.minNotch, k.maxNotch) - fmin);
        const float om = lfoFactor * k.bpm;
        const float so = float(std::sin(double(om))), co = float(std::cos(double(om)));
        const float P = int(k.invert) ? -a : a;
        const float r = k.ratio;
        // The sections sit at rising powers of the ratio: a sweep position of 100 Hz with ratio
        // 1.5 gives 150, 225, 337.5 and 506.25 Hz.
        const float f[4] = {invRate * r, invRate * (r * r), invRate * (r * r * r), invRate * (r * r * r * r)};
        const float sNew = so * c + co * s;
        // The LFO rotates (s, c) by om. Both start at 0, so the extra 1 on the first sample sets
        // the pair to (0, 1); afterwards the term is 1 - 1 = 0.
        const float cNew = co * c - so * s + 1.0f - (started ? 1.0f : 0.0f);
        // An LFO value of 1 gives the lower limit and -1 the upper. Right runs a quarter cycle
        // apart from left.
        const float pos[2] = {fmin + D * (1 - sNew), fmin + D * (1 - cNew)};
        const float in[2] = {inL, inR};
        float out[2];
        for (int ch = 0; ch < 2; ++ch) {
            auto& W = w[ch];
            float C[4];
            for (int i = 0; i < 4; ++i) C[i] = float(std::cos(double(f[i] * pos[ch])));
            float n[4];
            n[0] = 1.0f * in[ch] + k.feedback * y1[ch] - (k1 * (C[0] * W[0][1]) + k2 * W[0][2]);
            // Section 0's output, k2 * n[0] + k1 * C[0] * W[0][1] + W[0][2], less section 1's own
            // recursion, with like terms gathered. It reads the old states of two sections, so W
            // may shift only after all four n are known.
            n[1] = k1 * (C[0] * W[0][1] - C[1] * W[1][1]) + k2 * (n[0] - W[1][2]) + W[0][2];
            n[2] = k1 * (C[1] * W[1][1] - C[2] * W[2][1]) + k2 * (n[1] - W[2][2]) + W[1][2];
            n[3] = k1 * (C[2] * W[2][1] - C[3] * W[3][1]) + k2 * (n[2] - W[3][2]) + W[2][2];
            const float y = k2 * n[3] + k1 * (C[3] * W[3][1]) + W[3][2];
            out[ch] = 1.0f * (1 - a) * in[ch] + P * y;
            for (int i = 0; i < 4; ++i) {
                W[i][2] = W[i][1];
                W[i][1] = n[i];
            }
            y1[ch] = y;
        }
        s = sNew;
        c = cNew;
        started = true;
        outL = out[0];
        outR = out[1];
    }
};

// Owns one sp_phaser but only borrows the context, which must outlive it.
struct Phaser {
    explicit Phaser(Context& ctx) : sp(ctx.sp) {
        sp_phaser_create(&p);
        sp_phaser_init(sp, p);
    }
    ~Phaser() { sp_phaser_destroy(&p); }
    void set(const Controls& k) {
        p->minNotch1Freq = k.minNotch;
        p->maxNotch1Freq = k.maxNotch;
        p->notchWidth = k.width;
        p->notchFreq = k.ratio;
        p->vibratoMode = k.vibrato;
        p->depth = k.depth;
        p->feedbackGain = k.feedback;
        p->invert = k.invert;
        p->lfobpm = k.bpm;
    }
    void run(float l, float r, float& ol, float& orr) { sp_phaser_compute(sp, p, &l, &r, &ol, &orr); }
    // Feeds the same samples to both sides and keeps the left. State carries over between calls,
    // so a comparison needs a fresh Phaser.
    std::vector<float> left(const Controls& k, const std::vector<float>& in) {
        set(k);
        std::vector<float> out(in.size());
        float r;
        for (std::size_t i = 0; i < in.size(); ++i) run(in[i], in[i], out[i], r);
        return out;
    }
    sp_context* sp;
    sp_phaser* p = nullptr;
};

}  // namespace

TEST(PhaserModule, DefaultsAfterInit) {
    Context c;
    Phaser ph(c);
    EXPECT_EQ(ph.p->maxNotch1Freq, 800.0f);
    EXPECT_EQ(ph.p->minNotch1Freq, 100.0f);
    EXPECT_EQ(ph.p->notchWidth, 1000.0f);
    EXPECT_EQ(ph.p->notchFreq, 1.5f);
    EXPECT_EQ(ph.p->vibratoMode, 0.0f);
    EXPECT_EQ(ph.p->depth, 1.0f);
    EXPECT_EQ(ph.p->feedbackGain, 0.0f);
    EXPECT_EQ(ph.p->invert, 0.0f);
    EXPECT_EQ(ph.p->level, 0.0f);
    EXPECT_EQ(ph.p->lfobpm, 30.0f);
    float l, r;
    ph.run(0, 0, l, r);
    // Left sweep starts mid-range (sine 0), right at the minimum (cosine 1).
    EXPECT_EQ(ph.p->lfoSin[0], 0.0f);
    EXPECT_EQ(ph.p->lfoCos[0], 1.0f);
}

TEST(PhaserModule, NoiseBurstMatchesTheEquations) {
    Controls fast;
    fast.bpm = 360;
    fast.feedback = 0.7f;
    fast.width = 300;
    fast.ratio = 2.2f;
    fast.minNotch = 200;
    fast.maxNotch = 4000;
    Controls inverted = fast;
    inverted.invert = 1;
    inverted.depth = 0.6f;
    Controls vibrato = fast;
    vibrato.vibrato = 1;
    Controls collapsed = fast;
    collapsed.minNotch = 3000;
    collapsed.maxNotch = 500;
    // 250000 lies above the reference's limit of 192000, so this run also checks that the module
    // clamps its rate.
    for (int sr : {44100, 250000}) {
        for (const Controls& k : {Controls{}, fast, inverted, vibrato, collapsed}) {
            Context c(sr);
            Phaser ph(c);
            PhaserReference ref(sr);
            // Different seeds per side, so that swapped or mixed channels show up.
            const auto l = noiseBurst(4000, 3), r = noiseBurst(4000, 4);
            ph.set(k);
            for (std::size_t i = 0; i < l.size(); ++i) {
                float gl, gr, wl, wr;
                ph.run(l[i], r[i], gl, gr);
                ref.run(k, l[i], r[i], wl, wr);
                ASSERT_NEAR(gl, wl, 1e-6) << sr << " at " << i;
                ASSERT_NEAR(gr, wr, 1e-6) << sr << " at " << i;
            }
        }
    }
}

TEST(PhaserModule, DepthZeroPassesAndVibratoIgnoresDepth) {
    Context c;
    const auto in = noiseBurst(2000, 6);
    Controls dry;
    dry.depth = 0;
    {
        Phaser ph(c);
        const auto out = ph.left(dry, in);
        // The wet share is 0, so the output is 1 * in + 0 * y and equality can be exact.
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]);
    }
    Controls v1, v2;
    v1.vibrato = v2.vibrato = 1;
    v1.depth = 0.1f;
    v2.depth = 0.9f;
    Phaser a(c), b(c);
    EXPECT_EQ(a.left(v1, in), b.left(v2, in));
}

TEST(PhaserModule, NotchesMoveWithTheLFO) {
    // A steady tone through the phaser: its level swings as the notches sweep past it, once per
    // LFO cycle; with the sweep collapsed it stays put.
    const int sr = 44100;
    const auto tone = sine(std::size_t(sr) * 3, 700.0, sr, 0.5f);
    Controls k;
    k.minNotch = 200;
    k.maxNotch = 2000;
    k.width = 200;
    k.bpm = 60;  // 1 Hz: 44100 samples per cycle
    // Whole periods of 63 samples keep the rms from rippling with the tone's own phase.
    const std::size_t block = 315;  // five periods of the tone; 140 blocks per LFO cycle
    auto envelope = [&](const Controls& controls) {
        Context c(sr);
        Phaser ph(c);
        const auto out = ph.left(controls, tone);
        std::vector<double> env;
        // The first tenth of a second is left out while the filters settle; 406 blocks remain,
        // nearly three LFO cycles.
        for (std::size_t at = 4410; at + block <= out.size(); at += block) env.push_back(rms(out, at, at + block));
        return env;
    };
    const auto env = envelope(k);
    const double lo = *std::min_element(env.begin(), env.end());
    const double hi = *std::max_element(env.begin(), env.end());
    EXPECT_LT(lo * 4, hi);
    // One LFO cycle later the level repeats.
    const std::size_t cycle = 44100 / block;
    for (std::size_t i = 0; i + cycle < env.size(); ++i) ASSERT_NEAR(env[i], env[i + cycle], 0.1 * hi) << i;

    Controls still = k;
    still.minNotch = still.maxNotch = 1500;
    const auto flat = envelope(still);
    const double flo = *std::min_element(flat.begin(), flat.end());
    const double fhi = *std::max_element(flat.begin(), flat.end());
    EXPECT_LT(fhi - flo, 0.02 * fhi);
}

TEST(PhaserModule, ReinitialisationRestartsFromSilence) {
    Context c;
    Phaser ph(c);
    Controls k;
    k.feedback = 0.9f;
    ph.left(k, noiseBurst(1000, 2));
    // Init on a used instance has to clear the filter states and the delayed feedback, or the
    // burst would ring on into the silent input.
    sp_phaser_init(c.sp, ph.p);
    EXPECT_EQ(ph.p->feedbackGain, 0.0f);
    float l, r;
    for (int i = 0; i < 100; ++i) {
        ph.run(0, 0, l, r);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(r, 0.0f);
    }
}
