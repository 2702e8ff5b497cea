/*
 * Checks a two-operator FM oscillator against its equations worked out beside it, and then its
 * stability at extreme frequencies. Sine owns the wavetable that both sides read, and lookup()
 * repeats the interpolated table read. The oscillator has to be initialised with a table before it
 * computes and again whenever the table changes.
 */
#include "kernels/modules/FMOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

struct Sine {
    explicit Sine(Context& c, size_t n = 4096) {
        sp_ftbl_create(c.sp, &t, n);
        for (size_t i = 0; i < n; ++i) t->tbl[i] = float(std::sin(2 * kPi * double(i) / double(n)));
    }
    ~Sine() { sp_ftbl_destroy(&t); }
    sp_ftbl* t = nullptr;
};

// Reads the table with linear interpolation: the high bits of the phase choose the entry, the low
// bits the position between it and the next. The last entry is followed by entry 0, so the wave
// closes without a step. The phase is not wrapped here; callers mask it to 24 bits first.
float lookup(const sp_ftbl* t, int32_t phase) {
    const uint32_t i = uint32_t(phase) >> t->indexShift;
    const float e0 = t->tbl[i], e1 = i == t->size - 1 ? t->tbl[0] : t->tbl[i + 1];
    return e0 + (e1 - e0) * float(uint32_t(phase) & t->fractionMask) * t->fractionScale;
}

}  // namespace

TEST(FMOscillatorModule, FollowsTheTwoOperatorEquations) {
    Context c;
    Sine sine(c);
    sp_fosc* p;
    sp_fosc_create(&p);
    sp_fosc_init(c.sp, p, sine.t);
    EXPECT_EQ(p->amp, 0.4f);
    EXPECT_EQ(p->freq, 440.0f);
    struct Case {
        float base, car, mod, index, amp;
    };
    const Case cases[] = {{440, 1, 1, 1, 0.4f}, {200, 5, 1, 2.5f, 0.8f}, {100, 1, 3.5f, 40, 1}, {1000, 2, 0.5f, 0, 0.5f}};
    for (const Case& k : cases) {
        // Initialising again returns both phases to zero, in step with m and cp.
        sp_fosc_init(c.sp, p, sine.t);
        int32_t m = 0, cp = 0;
        for (int i = 0; i < 4000; ++i) {
            p->freq = k.base;
            p->car = k.car;
            p->mod = k.mod;
            p->indx = k.index;
            p->amp = k.amp;
            float out;
            sp_fosc_compute(c.sp, p, nullptr, &out);
            // The mask also wraps negative phases: -1 becomes 0xFFFFFF, the end of the period.
            // Negative steps do occur. With a base of 100, mod 3.5 and index 40, mf is 350 Hz and
            // the carrier swings by 14,000 Hz around 100 Hz.
            m &= 0xFFFFFF;
            cp &= 0xFFFFFF;
            const float modulator = lookup(sine.t, m);
            ASSERT_EQ(out, k.amp * lookup(sine.t, cp)) << k.base << " " << i;
            const float mf = k.base * k.mod;
            const float cf = k.base * k.car + k.index * mf * modulator;
            // Both phases advance after the output is formed, and the steps are cut to whole
            // numbers. Truncating at another place would let the phases drift apart and break the
            // exact comparison.
            m += int32_t(sine.t->incrementPerHertz * mf);
            cp += int32_t(sine.t->incrementPerHertz * cf);
        }
    }
    sp_fosc_destroy(&p);
}

TEST(FMOscillatorModule, PhasesStayInsideTheTableAtAnyFrequency) {
    Context c;
    sp_fosc* p;
    sp_fosc_create(&p);
    for (size_t size : {size_t(4096), size_t(1000), size_t(1)}) {
        Sine sine(c, size);
        sp_fosc_init(c.sp, p, sine.t);
        // A large index drives the carrier negative; the rest are beyond any useful range.
        for (float base : {440.0f, 22050.0f, 30000.0f, -500.0f, 1e30f, INFINITY, NAN}) {
            p->freq = base;
            p->indx = 100.0f;
            float out = 0;
            for (int i = 0; i < 300; ++i) {
                sp_fosc_compute(c.sp, p, nullptr, &out);
                ASSERT_TRUE(std::isfinite(out)) << size << " " << base;
            }
            EXPECT_LE(std::fabs(out), 0.4f * 1.0001f);
        }
    }
    sp_fosc_init(c.sp, p, nullptr);
    float out = 1;
    sp_fosc_compute(c.sp, p, nullptr, &out);
    EXPECT_EQ(out, 0.0f);
    sp_fosc_destroy(&p);
}
