// The toolkit's floating-point helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "nodes/toolkit/Floater.h"

using namespace corvo;

TEST(Floater, RangeMappingRoundingAndTaperedNormalisation) {
    // The position in the source range is scaled to the target: 15 is halfway through 10 ... 20,
    // and halfway through -1 ... 1 is 0.
    EXPECT_EQ(transformedToRange(10.0f, {10, 20}, {-1, 1}), -1.0f);
    EXPECT_EQ(transformedToRange(15.0, {10, 20}, {-1, 1}), 0.0);
    EXPECT_EQ(transformedToRange(30.0f, {10, 20}, {0, 100}), 200.0f);  // outside maps outside
    EXPECT_EQ(transformedToRange(0.0f, {10, 20}, {0, 100}), -100.0f);

    struct Round {
        double value;
        int places;
        double expected;
    };
    // Halves round away from zero, but 1.005 has no exact binary form and lies just below the
    // half, so it gives 1.0. Negative places round left of the point.
    for (const Round& c : {Round{1.005, 2, 1.0}, Round{2.5, 0, 3}, Round{-2.5, 0, -3}, Round{1.2345, 3, 1.235},
                           Round{123.4, -1, 120}})
        EXPECT_DOUBLE_EQ(rounded(c.value, c.places), c.expected) << c.value << " " << c.places;
    EXPECT_FLOAT_EQ(rounded(0.125f, 2), 0.13f);

    EXPECT_FLOAT_EQ(normalized(5.0f, {0, 10}, 1.0f), 0.5f);
    // The position is raised to 1 / taper, here 0.5 to the power 0.5; denormalized raises to the
    // taper itself, so the two undo each other.
    EXPECT_NEAR(normalized(5.0, {0, 10}, 2.0), std::sqrt(0.5), 1e-15);
    EXPECT_TRUE(std::isnan(normalized(-5.0f, {0, 10}, 2.0f)));  // a negative base to a fractional power
    EXPECT_FLOAT_EQ(denormalized(0.5f, {0, 10}, 2.0f), 2.5f);
    EXPECT_DOUBLE_EQ(denormalized(normalized(7.0, {2, 12}, 3.0), {2, 12}, 3.0), 7.0);
    EXPECT_FLOAT_EQ(toThePower(2.0f, 10.0f), 1024.0f);
    EXPECT_DOUBLE_EQ(toThePower(9.0, 0.5), 3.0);
    // A degenerate range divides by zero.
    EXPECT_TRUE(std::isinf(transformedToRange(1.0f, {3, 3}, {0, 1})));
    // Here the numerator is zero too, and 0 / 0 is NaN rather than infinite.
    EXPECT_TRUE(std::isnan(normalized(3.0, {3, 3}, 1.0)));
}
