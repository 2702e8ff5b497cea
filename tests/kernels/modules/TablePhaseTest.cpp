#include "kernels/modules/TablePhase.h"

#include <gtest/gtest.h>

#include <cmath>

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
    const int64_t exact = int64_t(double(big));
    EXPECT_EQ(sp_phase_step_truncated(big) & 0xFFFFFF, int32_t(exact & 0xFFFFFF));
}
