/*
 * Checks the stereo panner's equal-power law: pan -1 ... 1 maps to an angle of 0 ... 90 degrees,
 * whose cosine scales the left input and whose sine scales the right. A shared helper sets the
 * position and processes one frame on a panner that has been created and initialised. Gains are
 * kept between frames, so the order of positions matters as well as their values.
 */
#include "kernels/modules/Panner.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

#include <gtest/gtest.h>

using namespace tessaly;
using namespace testsupport;

namespace {

// The second output is called orr because "or" is a reserved token in C++.
std::pair<float, float> pan(sp_context* sp, sp_panst* p, float value, float l, float r) {
    p->pan = value;
    float ol, orr;
    EXPECT_EQ(sp_panst_compute(sp, p, &l, &r, &ol, &orr), 1);
    return {ol, orr};
}

}  // namespace

TEST(Panner, EqualPowerLaw) {
    Context c;
    sp_panst* p = nullptr;
    sp_panst_create(&p);
    sp_panst_init(c.sp, p);
    EXPECT_EQ(p->pan, 0.0f);
    EXPECT_EQ(p->type, 0u);
    struct Row {
        float pan, left, right;
    };
    const Row rows[] = {{-1.0f, 1.0f, 0.0f}, {0.0f, 0.70710678f, 0.70710678f}, {1.0f, 0.0f, 1.0f}};
    for (const auto& row : rows) {
        auto [l, r] = pan(c.sp, p, row.pan, 1.0f, 1.0f);
        EXPECT_NEAR(l, row.left, 1e-6) << row.pan;
        EXPECT_NEAR(r, row.right, 1e-6) << row.pan;
    }
    // A mono source keeps its power wherever it is placed.
    for (float v = -1.0f; v <= 1.0f; v += 0.05f) {
        auto [l, r] = pan(c.sp, p, v, 1.0f, 1.0f);
        ASSERT_NEAR(double(l) * l + double(r) * r, 1.0, 1e-6) << v;
    }
    sp_panst_destroy(&p);
}

TEST(Panner, NoiseBurstKeepsEachSideAndMatchesTheLaw) {
    Context c;
    sp_panst* p = nullptr;
    sp_panst_create(&p);
    sp_panst_init(c.sp, p);
    const auto l = noiseBurst(512, 1), r = noiseBurst(512, 2);
    for (std::size_t i = 0; i < l.size(); ++i) {
        // Runs from -1.2 to just under 1.2, past both ends. The law is not clamped there: -1.2
        // gives an angle of -9 degrees and a right gain of about -0.156.
        const float v = -1.2f + 2.4f * float(i) / float(l.size());
        const float position = float((double(v) + 1.0) * 0.5);
        const float theta = float(double(position) * (kPi / 2));
        auto [ol, orr] = pan(c.sp, p, v, l[i], r[i]);
        ASSERT_NEAR(ol, float(std::cos(double(theta)) * l[i]), 1e-6);
        ASSERT_NEAR(orr, float(std::sin(double(theta)) * r[i]), 1e-6);
    }
    // Only the left input reaches the left output.
    auto [ol, orr] = pan(c.sp, p, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(ol, 0.0f);
    EXPECT_GT(orr, 0.7f);
    sp_panst_destroy(&p);
}

TEST(Panner, HeldAndReturningPositionsKeepTheLaw) {
    // Gains are kept between frames; a held, moved and returning position must give the per-frame law each time.
    Context c;
    sp_panst* p = nullptr;
    sp_panst_create(&p);
    sp_panst_init(c.sp, p);
    // Repeats exercise the held gains, and 0.3 after -0.7 exercises a return.
    const float positions[] = {0.0f, 0.0f, 0.3f, 0.3f, -0.7f, 0.3f, 0.3f, 1.0f, -1.0f, 0.0f};
    const auto l = noiseBurst(std::size(positions), 3), r = noiseBurst(std::size(positions), 4);
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        const float v = positions[i];
        const float position = float((double(v) + 1.0) * 0.5);
        const double theta = float(double(position) * (kPi / 2));
        auto [ol, orr] = pan(c.sp, p, v, l[i], r[i]);
        // Compared exactly, so a held gain must reproduce the per-frame product bit for bit, with
        // theta rounded to float before the cosine.
        EXPECT_EQ(ol, float(std::cos(theta) * l[i])) << i;
        EXPECT_EQ(orr, float(std::sin(theta) * r[i])) << i;
    }
    // Re-initialising forgets the held gains along with the position.
    p->pan = 1.0f;
    // Leaves gains of 0 and 1 behind, which the centred frame below would reveal if they survived.
    pan(c.sp, p, 1.0f, 1.0f, 1.0f);
    sp_panst_init(c.sp, p);
    auto [ol, orr] = pan(c.sp, p, 0.0f, 1.0f, 1.0f);
    EXPECT_NEAR(ol, 0.70710678f, 1e-6);
    EXPECT_NEAR(orr, 0.70710678f, 1e-6);
    sp_panst_destroy(&p);
}
