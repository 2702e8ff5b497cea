/*
 * Checks the state that the sound modules share: the context's defaults and random sequence,
 * zeroed auxiliary memory, and function tables. A table takes its phase increment from the
 * context's sample rate and its index split from its own size, and reads then turn a 24-bit phase
 * into an interpolated value. Each test makes its own context and destroys its tables before that
 * context goes out of scope.
 */
#include "kernels/modules/Oscillator.h"
#include "kernels/modules/SignalModule.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tessaly;
using testsupport::Context;

TEST(SignalContext, StartsWithLibraryDefaults) {
    sp_context* sp = nullptr;
    EXPECT_EQ(sp_create(&sp), 0);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->sr, 44100);
    EXPECT_EQ(sp->nchan, 1);
    EXPECT_EQ(sp->len, 220500u);
    EXPECT_EQ(sp->pos, 0u);
    EXPECT_STREQ(sp->filename, "test.wav");
    EXPECT_EQ(sp->rand, 0u);
    ASSERT_NE(sp->out, nullptr);
    EXPECT_EQ(*sp->out, 0.0f);
    EXPECT_EQ(sp_destroy(&sp), 0);
    EXPECT_EQ(sp, nullptr);
}

// Four draws from the first context must leave the second at its first value, which shows that the
// state is held per context.
TEST(SignalContext, RandomSequenceIsTheLinearCongruentialOneAndPerContext) {
    Context a, b;
    const uint32_t expected[] = {12345u, 1406932606u, 654583775u, 1449466924u};
    for (uint32_t e : expected) EXPECT_EQ(sp_rand(a.sp), e);
    EXPECT_EQ(sp_rand(b.sp), 12345u);
    // Plain recurrence over a longer run.
    uint64_t state = 1449466924u;
    for (int i = 0; i < 1000; ++i) {
        // The state stays below 2^31, so the product fits in 64 bits. Keeping the low 32 bits and
        // then masking to 31 is the same as taking the result modulo 2^31.
        state = ((state * 1103515245u + 12345u) % 4294967296u) & 0x7FFFFFFFu;
        ASSERT_EQ(sp_rand(a.sp), uint32_t(state));
    }
}

TEST(SignalContext, AuxDataIsZeroedAndReleased) {
    sp_auxdata aux;
    // Success is 1 here and for sp_ftbl_create, but 0 for sp_create.
    EXPECT_EQ(sp_auxdata_alloc(&aux, 64), 1);
    EXPECT_EQ(aux.size, 64u);
    const auto* bytes = static_cast<const unsigned char*>(aux.ptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0);
    EXPECT_EQ(sp_auxdata_free(&aux), 1);
    EXPECT_EQ(aux.ptr, nullptr);
}

TEST(FunctionTable, FieldsFollowTheSizeAndRate) {
    struct Row {
        std::size_t size;
        int sr;
        uint32_t shift;
    };
    // The shift is 24 minus the number of bits needed for the size rounded up to a power of two:
    // 44100 rounds up to 65536, or 2^16, which leaves 8, and 3 rounds up to 4, which leaves 22.
    const Row rows[] = {{4096, 44100, 12}, {44100, 44100, 8}, {1, 48000, 24}, {3, 44100, 22}, {1u << 20, 44100, 4}};
    for (const auto& r : rows) {
        Context c(r.sr);
        sp_ftbl* ft = nullptr;
        EXPECT_EQ(sp_ftbl_create(c.sp, &ft, r.size), 1);
        EXPECT_EQ(ft->size, r.size);
        EXPECT_EQ(ft->indexShift, r.shift) << r.size;
        EXPECT_EQ(ft->fractionMask, (1u << r.shift) - 1);
        EXPECT_EQ(ft->fractionScale, float(1.0 / double(1u << r.shift)));
        // A full cycle is 2^24 phase units, so one hertz advances the phase by 2^24 / sr per
        // sample.
        EXPECT_EQ(ft->incrementPerHertz, float(16777216.0 / r.sr));
        EXPECT_TRUE(ft->ownsTable);
        for (std::size_t i = 0; i <= r.size; i += 1 + r.size / 64) ASSERT_EQ(ft->tbl[i], 0.0f);
        // The sampled loop above can step over the extra point at the end: for 4096 entries it
        // moves by 65 and stops at 4095.
        EXPECT_EQ(ft->tbl[r.size], 0.0f);
        sp_ftbl_destroy(&ft);
        EXPECT_EQ(ft, nullptr);
    }
    Context c;
    sp_ftbl* ft = nullptr;
    sp_ftbl_create(c.sp, &ft, 4096);
    EXPECT_FLOAT_EQ(ft->incrementPerHertz, 380.43573f);
    sp_ftbl_destroy(&ft);
}

TEST(FunctionTable, EmptyAndOddSizedTablesStayInBounds) {
    Context c;
    // Empty: no division by zero, reads are silent.
    sp_ftbl* empty = nullptr;
    sp_ftbl_create(c.sp, &empty, 0);
    ASSERT_NE(empty, nullptr);
    for (uint32_t phase : {0u, 1u, 0x7FFFFFu, 0xFFFFFFu}) EXPECT_EQ(sp_ftbl_read(empty, phase), 0.0f);
    EXPECT_EQ(sp_ftbl_read(nullptr, 5), 0.0f);
    sp_ftbl_destroy(&empty);

    // Odd sizes: every phase maps inside the table, to the point a plain proportional index gives.
    for (std::size_t n : {3ul, 1000ul, 44100ul}) {
        sp_ftbl* ft = nullptr;
        sp_ftbl_create(c.sp, &ft, n);
        for (std::size_t i = 0; i < n; ++i) ft->tbl[i] = float(i + 1);
        ft->tbl[n] = -1e9f;  // the guard point must never be read
        // The odd step of 4099 lands on varied fractions between entries instead of repeating the
        // same few.
        for (uint32_t phase = 0; phase < (1u << 24); phase += 4099) {
            const double pos = double(phase) * double(n) / 16777216.0;
            const std::size_t i = std::size_t(pos);
            const double frac = pos - double(i);
            // The neighbour of the last entry is the first one: for n = 3 and i = 2, e1 is 1.
            const double e0 = double(i + 1), e1 = double((i + 1) % n + 1);
            ASSERT_NEAR(sp_ftbl_read(ft, phase), e0 + (e1 - e0) * frac, 1e-3 * n) << n << " " << phase;
        }
        // The last phase sits just before the wrap, so the result is almost the first entry: about
        // 1.0000004 for n = 3.
        EXPECT_NEAR(sp_ftbl_read(ft, 0xFFFFFF), double(n) + (1.0 - double(n)) * (1.0 - double(n) / 16777216.0), 1e-2 * n);
        sp_ftbl_destroy(&ft);
    }
}
