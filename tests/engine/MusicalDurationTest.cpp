/*
 * Compares the musical durations with a table of labels and fractions of a whole note, then walks
 * them as a ring. The table is in the same order as the list of all durations, so a row's index is
 * also the raw value expected for it.
 */
#include <gtest/gtest.h>

#include "engine/MusicalDuration.h"

using namespace tessaly;
using MD = MusicalDuration;

TEST(MusicalDuration, TableOfLabelsAndMultipliers) {
    // A dotted length is one and a half times the plain one: 0.125 becomes 0.1875 for the dotted
    // eighth.
    const std::tuple<MD, const char*, double> table[] = {
        {MD::thirtysecond, "1/32", 0.03125}, {MD::thirtysecondDotted, "1/32 D", 0.046875},
        {MD::sixteenth, "1/16", 0.0625},     {MD::sixteenthDotted, "1/16 D", 0.09375},
        {MD::eighth, "1/8", 0.125},          {MD::eighthDotted, "1/8 D", 0.1875},
        {MD::quarter, "1/4", 0.25},          {MD::quarterDotted, "1/4 D", 0.375},
        {MD::half, "1/2", 0.5},              {MD::halfDotted, "1/2 D", 0.75},
        {MD::whole, "1", 1.0},               {MD::wholeDotted, "1 D", 1.5},
    };
    ASSERT_EQ(allMusicalDurations.size(), std::size(table));
    for (size_t i = 0; i < std::size(table); ++i) {
        auto [duration, label, fraction] = table[i];
        EXPECT_EQ(allMusicalDurations[i], duration);
        EXPECT_EQ(rawValue(duration), int(i));
        EXPECT_EQ(musicalDurationFromRawValue(int(i)), duration);
        EXPECT_EQ(description(duration), label);
        // Exact comparison works because these fractions are short sums of powers of two, which a
        // double holds without rounding.
        EXPECT_EQ(multiplier(duration), fraction) << label;
    }
    // Valid raw values are 0 to 11, so 12 and -1 are the nearest misses on either side.
    EXPECT_FALSE(musicalDurationFromRawValue(12).has_value());
    EXPECT_FALSE(musicalDurationFromRawValue(-1).has_value());
}

TEST(MusicalDuration, StepsInARing) {
    EXPECT_EQ(previous(MD::thirtysecond), MD::wholeDotted);
    EXPECT_EQ(next(MD::wholeDotted), MD::thirtysecond);
    EXPECT_EQ(next(MD::quarter), MD::quarterDotted);
    EXPECT_EQ(previous(MD::quarter), MD::eighthDotted);
    for (auto start : allMusicalDurations) {
        auto forward = start, backward = start;
        // Twelve steps make one full turn in either direction.
        for (int i = 0; i < 12; ++i) {
            forward = next(forward);
            backward = previous(backward);
        }
        EXPECT_EQ(forward, start);
        EXPECT_EQ(backward, start);
        EXPECT_EQ(previous(next(start)), start);
    }
}
