/*
 * Compares sp_oscmorph, which blends neighbouring tables by position, with a direct evaluation of
 * phase, blend and interpolation, then probes it with mismatched, odd-sized and empty tables. The
 * fixture owns the tables and passes raw pointers, so they must live as long as they are computed
 * from. Initialising again points the oscillator at another set or restarts its phase between
 * cases.
 */
#include "kernels/modules/MorphingOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

struct Tables {
    Tables(Context& c, std::vector<size_t> sizes) {
        // Table k holds k + 1 cycles, so a wrong neighbour or weight changes the output. A size of
        // 0 skips the inner loop and its division.
        for (size_t k = 0; k < sizes.size(); ++k) {
            sp_ftbl* t;
            sp_ftbl_create(c.sp, &t, sizes[k]);
            for (size_t i = 0; i < sizes[k]; ++i)
                t->tbl[i] = float(std::sin(2 * kPi * double(k + 1) * double(i) / double(sizes[k])));
            tables.push_back(t);
        }
    }
    ~Tables() {
        for (auto& t : tables) sp_ftbl_destroy(&t);
    }
    std::vector<sp_ftbl*> tables;
};

}  // namespace

TEST(MorphingOscillatorModule, PositionsBlendNeighbouringTablesAtOnePhase) {
    Context c;
    Tables t(c, {4096, 4096, 4096, 4096});
    sp_oscmorph* p;
    sp_oscmorph_create(&p);
    ASSERT_EQ(sp_oscmorph_init(c.sp, p, t.tables.data(), 4, 0.0f), 1);
    EXPECT_EQ(p->freq, 440.0f);
    EXPECT_EQ(p->amp, 0.2f);
    struct Case {
        float position;  // as written
        int lower;
        float weight;  // of the upper table
    };
    // 0.5 is halfway between tables 1 and 2 (index 1.5); 1 is table 3 alone; 1.1 wraps to 0.1.
    const Case cases[] = {{0.0f, 0, 0.0f}, {0.5f, 1, 0.5f}, {1.0f, 3, 0.0f}, {1.1f, 0, 0.3f}, {-0.4f, 0, 0.0f}};
    for (const Case& k : cases) {
        sp_oscmorph_init(c.sp, p, t.tables.data(), 4, 0.0f);
        int32_t phase = 0;
        for (int i = 0; i < 3000; ++i) {
            p->wtpos = k.position;
            p->freq = 523.0f;
            p->amp = 0.7f;
            float out;
            sp_oscmorph_compute(c.sp, p, nullptr, &out);
            const sp_ftbl* L = t.tables[size_t(k.lower)];
            const sp_ftbl* U = t.tables[size_t(std::min(k.lower + 1, 3))];
            // The phase has 24 bits: for 4096 points the upper 12 pick the entry and the lower 12
            // give the fraction. Entry 4095 blends towards entry 0.
            const uint32_t index = uint32_t(phase) >> 12, next = (index + 1) % 4096;
            const float fraction = float(uint32_t(phase) & 4095) * (1.0f / 4096);
            // The weight only marks the single-table cases; otherwise the blend is recomputed with
            // its float rounding, so 1.1 gives (1.1 - 1) * 3 - 0 = 0.3.
            const float f = k.weight == 0.0f ? 0.0f : (k.position > 1 ? k.position - 1.0f : k.position) * 3 - float(k.lower);
            const float a = (1 - f) * L->tbl[index] + f * U->tbl[index];
            const float b = (1 - f) * L->tbl[next] + f * U->tbl[next];
            ASSERT_NEAR(out, 0.7f * (a + (b - a) * fraction), 1e-6) << k.position << " " << i;
            phase = (phase + int32_t(std::lround(L->incrementPerHertz * 523.0f))) & 0xFFFFFF;
        }
    }
    sp_oscmorph_destroy(&p);
}

TEST(MorphingOscillatorModule, UnequalTablesAreReportedAndOddSizesStayInBounds) {
    Context c;
    Tables unequal(c, {4096, 4096, 2048, 4096});
    sp_oscmorph* p;
    sp_oscmorph_create(&p);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_oscmorph_init(c.sp, p, unequal.tables.data(), 4, 0.0f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sp_oscmorph: size mismatch\n");
    // Even so, computing reads inside each table.
    for (float position : {0.0f, 0.5f, 0.7f, 1.0f}) {
        for (int i = 0; i < 5000; ++i) {
            p->wtpos = position;
            p->freq = 3000.0f;
            float out;
            sp_oscmorph_compute(c.sp, p, nullptr, &out);
            ASSERT_TRUE(std::isfinite(out));
        }
    }
    for (size_t size : {size_t(1), size_t(3), size_t(1000), size_t(44100)}) {
        Tables odd(c, {size, size, size, size});
        ASSERT_EQ(sp_oscmorph_init(c.sp, p, odd.tables.data(), 4, 0.0f), 1);
        // State carries over between frequencies, so damage from a huge or infinite value would
        // show in the next one.
        for (float freq : {440.0f, 22050.0f, -1000.0f, 1e30f, INFINITY, NAN}) {
            p->freq = freq;
            p->wtpos = 0.9f;
            float out;
            for (int i = 0; i < 200; ++i) sp_oscmorph_compute(c.sp, p, nullptr, &out);
            ASSERT_TRUE(std::isfinite(out)) << size << " " << freq;
            // The amplitude is still the initial 0.2, and blending values within -1 ... 1 stays in
            // that range; the factor allows for rounding.
            ASSERT_LE(std::fabs(out), 0.2f * 1.0001f) << size << " " << freq;
        }
    }
    Tables none(c, {0, 0, 0, 0});
    ASSERT_EQ(sp_oscmorph_init(c.sp, p, none.tables.data(), 4, 0.0f), 1);
    // Starts at 1 so that the zero must come from the call.
    float out = 1;
    sp_oscmorph_compute(c.sp, p, nullptr, &out);
    EXPECT_EQ(out, 0.0f);
    sp_oscmorph_destroy(&p);
}
