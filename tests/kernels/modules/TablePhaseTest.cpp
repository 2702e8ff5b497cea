/*
 * Checks how floating-point phase steps become 32-bit integers. One test covers truncation,
 * rounding, steps too large for 32 bits and non-finite values, which must give 0; the other
 * compares the inline rounding with std::lround over a list of awkward and pseudo-random values.
 */
#include "kernels/modules/TablePhase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tessaly;

TEST(TablePhase, StepsWrapBeyondThirtyTwoBitsAndIgnoreNonFiniteValues) {
    EXPECT_EQ(sp_phase_step_truncated(167392.7f), 167392);
    EXPECT_EQ(sp_phase_step_truncated(-167392.7f), -167392);
    EXPECT_EQ(sp_phase_step_rounded(167392.5f), 167393);
    for (float v : {NAN, INFINITY, -INFINITY}) {
        EXPECT_EQ(sp_phase_step_truncated(v), 0);
        EXPECT_EQ(sp_phase_step_rounded(v), 0);
    }
    // Taken modulo a cycle: the 24-bit phase lands where the full step would have put it.
    const float big = 3.0e12f;
    // The float converts exactly to 64 bits, and only the low 24 bits are compared because whole
    // cycles do not change the phase.
    const int64_t exact = int64_t(double(big));
    EXPECT_EQ(sp_phase_step_truncated(big) & 0xFFFFFF, int32_t(exact & 0xFFFFFF));
}

TEST(TablePhase, InlineRoundingMatchesTheLibraryOnHalvesNeighboursAndEdges) {
    // std::lround takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    const auto library = [](float x) { return static_cast<int32_t>(std::lround(x)); };
    std::vector<float> values{0.0f, -0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 2.5f, -2.5f, 8388607.5f, -8388607.5f,
                              8388608.0f, -8388608.0f, 16777217.0f, 3.0e9f, -3.0e9f, 1.0e20f, -1.0e20f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                              0.49999997f, -0.49999997f};
    // Around each half, the nearest floats on both sides must round to different integers.
    for (int k = -5000; k <= 5000; ++k) {
        const float half = float(k) + 0.5f;
        values.insert(values.end(), {half, std::nextafter(half, 0.0f), std::nextafter(half, 1.0e30f),
                                     std::nextafter(half, -1.0e30f), float(k)});
    }
    for (float big = 1.0f; big < 3.0e9f; big *= 1.37f)
        for (float x : {big, -big, big + 0.5f, -big - 0.5f, std::nextafter(big + 0.5f, 0.0f)}) values.push_back(x);
    uint32_t bits = 12345;
    for (int k = 0; k < 200000; ++k) {
        // Unsigned wraparound keeps the sequence fixed from run to run. The top 24 bits fit a
        // float exactly, and the k % 24 divisor spreads the range from about 2^24 either way down
        // to about 2.
        bits = bits * 1664525u + 1013904223u;
        // Phase steps of audible and beyond-audible rates: up to 2^24 units per frame either way.
        values.push_back((float(bits >> 8) / 16777216.0f - 0.5f) * 33554432.0f / float(1u << (k % 24)));
    }
    for (float x : values) EXPECT_EQ(sp_lround_int32(x), library(x)) << x;
}
