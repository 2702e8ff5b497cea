#include <gtest/gtest.h>

#include "tests/testsupport/kernels/modules/TestSignals.h"
#include "kernels/modules/Distortion.h"

using namespace tessaly;
using namespace testsupport;

TEST(Fold, KeepsItsScheduleOverLongRuns) {
    // Past 2^24 frames a float index could no longer step by 4.41; the index and the counter are
    // moved back together as they run. 2^25 frames (12.7 minutes at 44.1 kHz) take about 0.1 s.
    Context c;
    sp_fold* fold;
    sp_fold_create(&fold);
    sp_fold_init(c.sp, fold);
    fold->incr = 4.41f;
    const size_t frames = size_t(1) << 25;
    size_t takes = 0;
    float previous = -1.0f;
    for (size_t n = 0; n < frames; ++n) {
        const float in = float(n & 0xFFFF);
        float out;
        sp_fold_compute(c.sp, fold, &in, &out);
        if (n >= frames - 441000 && out != previous) ++takes;
        previous = out;
    }
    // Without the rebase every frame would be a take by then (index + 4.41 == index).
    EXPECT_NEAR(double(takes), 441000 / 4.41, 100.0);
    sp_fold_destroy(&fold);
}
