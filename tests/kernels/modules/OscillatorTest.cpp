/*
 * Covers table oscillators with a 24-bit phase, the handover of tables to a running renderer, and
 * a panner driven by an oscillator. A producer publishes tables into the swap; the renderer calls
 * beginRender once per pass to adopt the newest, then steps the crossfade per frame and reads the
 * previous and current table at one shared phase. Retired tables are freed by a later publish, not
 * by the render side, and the ownership, allocation and threading tests build on that.
 */
#include "kernels/modules/Oscillator.h"
#include "kernels/modules/Panner.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"
#include "tests/testsupport/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace tessaly;
using namespace testsupport;

namespace {

// Spans 0 ... 1, so a tremolo of depth 1 reaches silence without the gain turning negative.
std::vector<float> positiveSine(std::size_t n = 4096) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = float(0.5 + 0.5 * std::sin(2 * kPi * double(i) / double(n)));
    return v;
}

struct Table {
    Table(sp_context* sp, const std::vector<float>& values) {
        sp_ftbl_create(sp, &ft, values.size());
        std::copy(values.begin(), values.end(), ft->tbl);
    }
    ~Table() { sp_ftbl_destroy(&ft); }
    sp_ftbl* ft = nullptr;
};

// The tremolo's per-frame arithmetic, as its kernel composes it from the swap and the oscillator.
struct Tremolo {
    explicit Tremolo(Context& c) : sp(c.sp) {
        sp_dynamicosc_create(&osc);
        sp_dynamicosc_init(sp, osc, 0.0f);
    }
    ~Tremolo() { sp_dynamicosc_destroy(&osc); }
    std::vector<double> render(std::size_t frames, float freq, float depth) {
        std::vector<double> gains(frames);
        renderInto(gains, freq, depth);
        return gains;
    }
    // Fills the caller's vector without resizing it, so the allocation test can keep its buffer
    // outside the count.
    void renderInto(std::vector<double>& gains, float freq, float depth) {
        swap.beginRender();
        for (std::size_t i = 0; i < gains.size(); ++i) {
            osc->freq = freq;
            osc->amp = depth;
            const double c = swap.stepCrossfade();
            float p = 0, q = 0, zero = 0;
            // The previous table is read first without advancing and the current one last with
            // advancing, so both see the same phase and it moves once per frame. In the other
            // order the previous table would be read one step ahead.
            if (swap.previous()) sp_dynamicosc_compute(sp, osc, swap.previous(), &zero, &p, 0);
            if (swap.current()) sp_dynamicosc_compute(sp, osc, swap.current(), &zero, &q, 1);
            // A missing table leaves its value at 0 and contributes gain 1, so no table at all
            // means unity for any c.
            gains[i] = (1.0 - double(p)) * (1.0 - c) + c * (1.0 - double(q));
        }
    }
    sp_context* sp;
    sp_dynamicosc* osc = nullptr;
    WavetableSwap swap;
};

}  // namespace

TEST(WavetableOscillator, MatchesThePhaseAccumulatorEquations) {
    Context c;
    Table table(c.sp, positiveSine());
    sp_osc* osc = nullptr;
    sp_osc_create(&osc);
    sp_osc_init(c.sp, osc, table.ft, -0.25f);
    EXPECT_EQ(osc->freq, 440.0f);
    EXPECT_EQ(osc->amp, 0.2f);
    // A negative start phase is taken by magnitude: 0.25 * 16777216 = 4194304.
    EXPECT_EQ(osc->iphs, 0.25f);
    EXPECT_EQ(osc->lphs, 4194304);
    const float incPerHz = float(16777216.0 / 44100.0);
    int64_t phase = 4194304;
    const auto wobble = noiseBurst(3000, 17);
    for (std::size_t i = 0; i < wobble.size(); ++i) {
        const float freq = 440.0f + 2000.0f * wobble[i] - (i > 2000 ? 3000.0f : 0.0f);  // negative runs backwards
        osc->freq = freq;
        osc->amp = 0.7f;
        float out;
        sp_osc_compute(c.sp, osc, nullptr, &out);
        const int32_t inc = int32_t(std::lround(incPerHz * freq));
        const int64_t index = phase >> 12;
        const double frac = double(phase & 4095) / 4096.0;
        const double e0 = table.ft->tbl[index], e1 = table.ft->tbl[(index + 1) % 4096];
        ASSERT_NEAR(out, 0.7 * (e0 + (e1 - e0) * frac), 1e-6) << i;
        // The mask wraps in both directions: 100 - 300 = -200 becomes 16777016.
        phase = (phase + inc) & 0xFFFFFF;
        ASSERT_EQ(osc->lphs, phase);
        ASSERT_EQ(osc->inc, inc);
    }
    osc->freq = 440.0f;
    float out;
    sp_osc_compute(c.sp, osc, nullptr, &out);
    // 380.43573 * 440 = 167391.7, rounded to a whole step.
    EXPECT_EQ(osc->inc, 167392);
    sp_osc_destroy(&osc);
}

TEST(WavetableOscillator, DynamicOscillatorMovesOnlyWhenAdvancing) {
    Context c;
    Table table(c.sp, positiveSine());
    sp_dynamicosc* osc = nullptr;
    sp_dynamicosc_create(&osc);
    sp_dynamicosc_init(c.sp, osc, 0.5f);
    EXPECT_EQ(osc->lphs, 8388608);
    float a, b;
    sp_dynamicosc_compute(c.sp, osc, table.ft, nullptr, &a, 0);
    sp_dynamicosc_compute(c.sp, osc, table.ft, nullptr, &b, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(osc->lphs, 8388608);
    sp_dynamicosc_compute(c.sp, osc, table.ft, nullptr, &a, 1);
    EXPECT_EQ(osc->lphs, 8388608 + 167392);
    // No table or an empty one is silent and safe.
    sp_dynamicosc_compute(c.sp, osc, nullptr, nullptr, &a, 1);
    EXPECT_EQ(a, 0.0f);
    sp_dynamicosc_destroy(&osc);
}

TEST(Tremolo, DepthAndRate) {
    Context c;
    Tremolo t(c);
    const auto w = positiveSine();
    t.swap.publish(c.sp, w.data(), w.size());
    // Depth 0: unity whatever the table.
    for (double g : t.render(4410, 5.0f, 0.0f)) ASSERT_DOUBLE_EQ(g, 1.0);
    // Depth 1 at 5 Hz: the gain spans 1 ... 0 and bottoms out five times a second.
    sp_dynamicosc_init(c.sp, t.osc, 0.0f);
    const auto g = t.render(44100, 5.0f, 1.0f);
    double lo = 2, hi = -1;
    int minima = 0;
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        lo = std::min(lo, g[i]);
        hi = std::max(hi, g[i]);
        // Strict on the left and loose on the right, so a flat bottom counts once.
        if (g[i] < g[i - 1] && g[i] <= g[i + 1] && g[i] < 0.01) ++minima;
    }
    EXPECT_NEAR(lo, 0.0, 1e-3);
    EXPECT_NEAR(hi, 1.0, 1e-3);
    EXPECT_EQ(minima, 5);
    // Gain follows 1 - depth * table(phase).
    sp_dynamicosc_init(c.sp, t.osc, 0.0f);
    const auto half = t.render(1000, 3.0f, 0.5f);
    for (std::size_t i = 0; i < half.size(); ++i) {
        // The step is rounded to a whole number first: 3 Hz gives 1141, not 1141.3.
        const double phase = std::fmod(double(i) * double(std::lround(380.43573f * 3.0f)), 16777216.0) / 16777216.0;
        ASSERT_NEAR(half[i], 1.0 - 0.5 * (0.5 + 0.5 * std::sin(2 * kPi * phase)), 1e-4) << i;
    }
    // Frequency 0 freezes the LFO.
    const auto frozen = t.render(100, 0.0f, 1.0f);
    // The phase rests wherever the last render left it, so only constancy is checked.
    for (double v : frozen) ASSERT_EQ(v, frozen[0]);
}

TEST(Tremolo, WithoutATableThePassIsUnchanged) {
    Context c;
    Tremolo t(c);
    for (double g : t.render(300, 5.0f, 1.0f)) ASSERT_EQ(g, 1.0);
}

TEST(WavetableSwap, NewTableCrossfadesLinearlyOver200Frames) {
    Context c;
    Tremolo t(c);
    // Constant tables take the phase out of the result: zeros give gain 1 and ones give gain 0, so
    // the gain during the fade is 1 - c.
    const std::vector<float> zeros(4096, 0.0f), ones(4096, 1.0f);
    t.swap.publish(c.sp, zeros.data(), zeros.size());
    for (double g : t.render(50, 2.0f, 1.0f)) ASSERT_EQ(g, 1.0);  // first table plays at once
    t.swap.publish(c.sp, ones.data(), ones.size());
    const auto g = t.render(300, 2.0f, 1.0f);
    for (std::size_t i = 0; i < g.size(); ++i) {
        // The crossfade steps before a frame is mixed, so frame 0 is already at 0.005 and frame
        // 199 reaches 1.
        const double c = std::min(0.005 * double(i + 1), 1.0);
        ASSERT_NEAR(g[i], 1.0 - c, 1e-9) << i;
    }
}

TEST(WavetableSwap, SkippedTablesAreNeverPlayedAndFreedOnlyAfterRetirement) {
    Context c;
    WavetableSwap swap;
    auto publish = [&](float v) {
        const std::vector<float> values(16, v);
        swap.publish(c.sp, values.data(), values.size());
    };
    auto current = [&] { return swap.current() ? swap.current()->tbl[0] : -1.0f; };
    auto previous = [&] { return swap.previous() ? swap.previous()->tbl[0] : -1.0f; };

    publish(1);
    swap.beginRender();
    EXPECT_EQ(current(), 1.0f);
    EXPECT_EQ(previous(), -1.0f);
    // With nothing to fade from, the first table starts fully faded in.
    EXPECT_EQ(swap.crossfade(), 1.0);
    publish(2);  // never played
    publish(3);
    swap.beginRender();
    EXPECT_EQ(current(), 3.0f);
    EXPECT_EQ(previous(), 1.0f);
    EXPECT_EQ(swap.crossfade(), 0.0);
    // Tables 1, 2 and 3: passing over 2 does not release it.
    EXPECT_EQ(swap.ownedCount(), 3u);
    publish(4);  // nothing retired yet: 1 is still the previous table
    EXPECT_EQ(swap.ownedCount(), 4u);
    // The crossfade has not been stepped here, so a new table takes over even when the last fade
    // is unfinished.
    swap.beginRender();  // retires 1
    EXPECT_EQ(current(), 4.0f);
    EXPECT_EQ(previous(), 3.0f);
    publish(5);  // frees 1 only: 2 is newer than the newest retired table
    // Table 1 leaves and 5 arrives, so 2, 3, 4 and 5 remain.
    EXPECT_EQ(swap.ownedCount(), 4u);
    swap.beginRender();  // retires 3, proving 2 is out of reach
    publish(6);          // frees 2 and 3
    // Tables 4, 5 and 6 remain. The newest is not current yet, as that takes another beginRender.
    EXPECT_EQ(swap.ownedCount(), 3u);
    EXPECT_EQ(current(), 5.0f);
    EXPECT_EQ(previous(), 4.0f);
    // A render call without a new table changes nothing.
    swap.beginRender();
    swap.beginRender();
    EXPECT_EQ(current(), 6.0f);
    EXPECT_EQ(previous(), 5.0f);
}

TEST(WavetableSwap, RenderSideNeverAllocates) {
    Context c;
    Tremolo t(c);
    const auto w = positiveSine();
    t.swap.publish(c.sp, w.data(), w.size());
    t.render(64, 1.0f, 1.0f);
    // A second table makes the counted pass include the handover and the 200-frame fade as well as
    // steady playing.
    t.swap.publish(c.sp, w.data(), w.size());
    std::vector<double> gains(512);
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        t.renderInto(gains, 3.0f, 0.5f);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
}

TEST(WavetableSwap, PublishingWhileRenderingNeverFreesATableInUse) {
    Context c;
    WavetableSwap swap;
    std::atomic<bool> done{false};
    std::atomic<bool> bad{false};
    std::thread render([&] {
        while (!done.load()) {
            swap.beginRender();
            for (int f = 0; f < 32; ++f) {
                swap.stepCrossfade();
                for (const sp_ftbl* ft : {swap.previous(), swap.current()}) {
                    if (!ft) continue;
                    // Every table is filled with one value; a freed or reused table would show others.
                    const float v = ft->tbl[0];
                    // With 256 points the stride visits entries 0, 97 and 194.
                    for (std::size_t i = 0; i < ft->size; i += 97)
                        if (ft->tbl[i] != v) bad = true;
                }
            }
        }
    });
    for (int k = 0; k < 2000; ++k) {
        const std::vector<float> values(256, float(k));
        swap.publish(c.sp, values.data(), values.size());
    }
    done = true;
    // The thread uses swap and bad by reference, so it must end before the result is read and the
    // swap is destroyed.
    render.join();
    EXPECT_FALSE(bad.load());
    // How many tables are freed depends on how often the render thread ran, so the bound is the
    // number published.
    EXPECT_LE(swap.ownedCount(), 2000u);
}

TEST(AutoPanner, PanSweepsBetweenMinusAndPlusDepthWithEqualPower) {
    Context c;
    Table table(c.sp, positiveSine());
    sp_osc* osc = nullptr;
    sp_panst* panner = nullptr;
    sp_osc_create(&osc);
    sp_osc_init(c.sp, osc, table.ft, 0.0f);
    sp_panst_create(&panner);
    sp_panst_init(c.sp, panner);
    for (float depth : {0.0f, 0.5f, 1.0f}) {
        double lo = 2, hi = -2;
        // Half a second at 2 Hz is one full cycle, so both extremes occur whatever phase the
        // previous depth ended on.
        for (int i = 0; i < 44100 / 2; ++i) {
            osc->freq = 2.0f;
            osc->amp = 1.0f;
            float o;
            sp_osc_compute(c.sp, osc, nullptr, &o);
            panner->pan = float((2.0 * double(o) - 1.0) * double(depth));
            const float one = 1.0f;
            float l, r;
            sp_panst_compute(c.sp, panner, &one, &one, &l, &r);
            ASSERT_NEAR(double(l) * l + double(r) * r, 1.0, 1e-5);
            // Recover the position from the gains: theta = atan2(r, l).
            const double position = std::atan2(r, l) / (kPi / 2) * 2 - 1;
            // At pan 0.5 the angle is 67.5 degrees, and 67.5 / 90 * 2 - 1 gives 0.5 back.
            lo = std::min(lo, position);
            hi = std::max(hi, position);
            if (depth == 0.0f) {
                ASSERT_NEAR(l, 0.70710678f, 1e-6);
                ASSERT_NEAR(r, 0.70710678f, 1e-6);
            }
        }
        EXPECT_NEAR(lo, -depth, 1e-3) << depth;
        EXPECT_NEAR(hi, depth, 1e-3) << depth;
    }
    sp_panst_destroy(&panner);
    sp_osc_destroy(&osc);
}
