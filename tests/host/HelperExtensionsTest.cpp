// Four-character codes, array stretching, unique names, range maths and circle geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "host/HelperExtensions.h"
#include "platform/dsp/Constants.h"
#include "platform/foundation/Console.h"

using namespace vantor;

TEST(FourCC, PacksFourPrintableCharactersAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        uint32_t code;
    };
    // The first character goes into the highest byte: 'a' is 0x61, so "abcd" becomes 0x61626364.
    // Space (0x20) and '~' (0x7E) are the two ends of the printable range, and 0x7F lies just past
    // it.
    const std::vector<Case> cases = {
        {"abcd", 0x61626364},
        {"aumu", 0x61756D75},
        {" ~A0", 0x207E4130},
        {"ab", kUnknownFourCC},
        {"abcde", kUnknownFourCC},
        {"", kUnknownFourCC},
        {"abc\xC3\xA9", kUnknownFourCC},  // four characters, five bytes
        {"ab\xC3\xA9", kUnknownFourCC},   // four bytes, three characters
        {"ab\tc", kUnknownFourCC},        // a control character
        {"abc\x7F", kUnknownFourCC},
    };
    for (const auto& c : cases) {
        // A fresh capture per case, so the line count at the end concerns this text alone.
        platform::CapturingConsole console;
        EXPECT_EQ(fourCC(c.text), c.code) << c.text;
        const bool refused = c.code == kUnknownFourCC;
        EXPECT_EQ(console.contains(std::string("FourCharCode: Can't initialize with '") + c.text +
                                   "', only printable ASCII allowed. Setting to '\?\?\?\?'."),
                  refused)
            << c.text;
        EXPECT_EQ(console.lines().size(), refused ? 1u : 0u) << c.text;
    }
}

TEST(ArrayExtended, EveryLoopMethodOnFourElementsToTen) {
    const std::vector<char> source{'a', 'b', 'c', 'd'};
    struct Case {
        ArrayLoopMethod method;
        std::string expected;
    };
    // pingPong repeats the end elements when it turns and pingDrop does not, so their cycles are 8
    // and 6 long. The interpolating methods stretch instead: output i comes from position i × 4 /
    // 10, rounded down, up or to the nearest. For i = 4 that is 1.6, giving b, c and c; positions
    // rounded up to 4 stay on d.
    const std::vector<Case> cases = {
        {ArrayLoopMethod::loop, "abcdabcdab"},           {ArrayLoopMethod::pingPong, "abcddcbaab"},
        {ArrayLoopMethod::pingDrop, "abcdcbabcd"},       {ArrayLoopMethod::interpolateFlor, "aaabbcccdd"},
        {ArrayLoopMethod::interpolateCeil, "abbcccdddd"}, {ArrayLoopMethod::interpolateNear, "aabbcccddd"},
    };
    for (const auto& c : cases) {
        auto out = extended(source, 10, c.method);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << abbrev(c.method);
    }
}

TEST(ArrayExtended, ShortCountsEmptySourcesAndSmallPingDrops) {
    const std::vector<int> four{1, 2, 3, 4};
    // Raw values 0 to 7 are the valid methods, so the dereference below always has a value; 8 and
    // -1 are refused at the end.
    for (int raw = 0; raw <= 7; ++raw) {
        const ArrayLoopMethod method = *arrayLoopMethod(raw);
        // A count below the source length cuts the source for every method. Stretching would
        // differ here: two outputs from four elements would come from positions 0 and 2 and give 1
        // and 3.
        EXPECT_EQ(extended(four, 2, method), (std::vector<int>{1, 2})) << abbrev(method);
        EXPECT_EQ(extended(four, 4, method), four) << abbrev(method);
        EXPECT_TRUE(extended(std::vector<int>{}, 5, method).empty()) << abbrev(method);
        EXPECT_TRUE(extended(four, 0, method).empty()) << abbrev(method);
        // A single element is the edge case for pingDrop, whose cycle of 2n - 2 would be zero
        // long.
        EXPECT_EQ(extended(std::vector<int>{7}, 3, method), (std::vector<int>{7, 7, 7})) << abbrev(method);
    }
    // With two elements there is nothing between the ends to walk back over, so pingDrop comes out
    // like a plain loop.
    EXPECT_EQ(extended(std::vector<int>{1, 2}, 5, ArrayLoopMethod::pingDrop), (std::vector<int>{1, 2, 1, 2, 1}));
    EXPECT_FALSE(arrayLoopMethod(8));
    EXPECT_FALSE(arrayLoopMethod(-1));
}

TEST(ArrayExtended, RandomAndShuffleKeepTheSourceFirstAndDrawOnlyFromIt) {
    const std::vector<int> four{10, 20, 30, 40};
    // The results are random, so the properties are checked over many rounds. For the random
    // method only membership can be tested, since repeats are allowed.
    for (int round = 0; round < 50; ++round) {
        auto randomised = extended(four, 11, ArrayLoopMethod::random);
        ASSERT_EQ(randomised.size(), 11u);
        EXPECT_TRUE(std::equal(four.begin(), four.end(), randomised.begin()));
        for (int v : randomised) EXPECT_NE(std::find(four.begin(), four.end(), v), four.end());

        auto shuffled = extended(four, 11, ArrayLoopMethod::shuffle);
        ASSERT_EQ(shuffled.size(), 11u);
        EXPECT_TRUE(std::equal(four.begin(), four.end(), shuffled.begin()));
        // Whole permutations follow, the last one cut short: no repeats inside a block.
        EXPECT_EQ(std::set<int>(shuffled.begin() + 4, shuffled.begin() + 8), std::set<int>(four.begin(), four.end()));
        // 11 elements are the source, one full permutation and 11 - 8 = 3 elements of the next,
        // which must still differ from each other.
        EXPECT_EQ(std::set<int>(shuffled.begin() + 8, shuffled.end()).size(), 3u);
    }
}

TEST(UniqueName, CountersAppendedTextAndTrimming) {
    struct Case {
        const char* name;
        std::vector<std::string> taken;
        // Without a value a taken name is counted up; with one, the text is appended until the
        // name is free.
        std::optional<std::string> adding;
        const char* expected;
    };
    // A trailing integer is taken as the counter with its sign, so -2 is followed by -1 and +2
    // comes back as 2. It needs a name before it: "7" alone is the name and gets a counter of its
    // own. Runs of spaces inside a name collapse to one when the name is rebuilt.
    const std::vector<Case> cases = {
        {"Pad", {}, std::nullopt, "Pad"},
        {"  Pad \n", {}, std::nullopt, "Pad"},
        {"Pad", {"Pad"}, std::nullopt, "Pad 1"},
        {"Pad", {"Pad", "Pad 1"}, std::nullopt, "Pad 2"},
        {"Pad 3", {"Pad 3"}, std::nullopt, "Pad 4"},
        {"Pad -2", {"Pad -2"}, std::nullopt, "Pad -1"},
        {"Warm  Pad  +2", {"Warm  Pad  +2"}, std::nullopt, "Warm Pad 2"},
        {"7", {"7"}, std::nullopt, "7 1"},
        {"Pad", {"Pad"}, " copy", "Pad copy"},
        {"Pad", {"Pad", "Pad copy"}, " copy", "Pad copy copy"},
        // Appending nothing would never change the name.
        {"Pad", {"Pad"}, "", "Pad 1"},
        // The counter cannot go past the largest integer: it counts on behind it.
        {"Pad 9223372036854775807", {"Pad 9223372036854775807"}, std::nullopt, "Pad 9223372036854775807 1"},
        {"Pad 99999999999999999999", {"Pad 99999999999999999999"}, std::nullopt, "Pad 99999999999999999999 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(getUniqueName(c.name, c.taken, c.adding), c.expected) << c.name;
}

TEST(Floater, RangesTapersAndRounding) {
    EXPECT_EQ(clamp(1.5, {0.0, 1.0}), 1.0);
    EXPECT_EQ(clamp(-0.2, {0.0, 1.0}), 0.0);
    EXPECT_EQ(clamp(0.3f, {0.0f, 1.0f}), 0.3f);
    EXPECT_DOUBLE_EQ(transformedToRange(5.0, {0.0, 10.0}, {100.0, 200.0}), 150.0);
    EXPECT_DOUBLE_EQ(normalized(20.0, {20.0, 20000.0}, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(normalized(20000.0, {20.0, 20000.0}, 1.0), 1.0);
    // The taper is an exponent on the 0 to 1 position, so 0.5 with a taper of 2 gives 0.25.
    EXPECT_DOUBLE_EQ(denormalized(0.5, {0.0, 1.0}, 2.0), 0.25);
    EXPECT_FLOAT_EQ(denormalized(0.5f, {0.0f, 1.0f}, 2.0f), 0.25f);
    // normalized has to undo denormalized for the same range and taper, which this round trip
    // checks away from the end points.
    EXPECT_DOUBLE_EQ(normalized(denormalized(0.3, {20.0, 20000.0}, 3.0), {20.0, 20000.0}, 3.0), 0.3);
    EXPECT_EQ(rounded(1.005, 2), 1.0);  // 1.005 × 100 is just below 100.5
    // Halves go away from zero: -1.25 × 10 is -12.5, which becomes -13 and then -1.3.
    EXPECT_EQ(rounded(-1.25, 1), -1.3);
    EXPECT_EQ(rounded(2.5, 0), 3.0);
    EXPECT_FLOAT_EQ(rounded(1.26f, 1), 1.3f);
}

TEST(Geometry, PointsAnglesAndArcs) {
    using platform::dsp::kPi;
    // Sines and cosines are rounded, so a coordinate that should be 0 may come out around 1e-16;
    // exact equality would fail.
    auto near = [](Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y) < 1e-12; };
    EXPECT_TRUE(near(pointOnCircle({1, 1}, 2, 0), {3, 1}));
    // The first argument is the vertex. Measured at (1, 0) instead, the same three points would
    // give a quarter of pi.
    EXPECT_DOUBLE_EQ(angleBetweenThreePoints({0, 0}, {1, 0}, {0, 1}), kPi / 2);
    EXPECT_DOUBLE_EQ(angleBetweenPoints({1, 1}, {1, 2}, {2, 1}), kPi / 2);
    // Angles are returned from 0 up to a full turn, so straight down the y axis is 3π/2 and not
    // -π/2.
    EXPECT_DOUBLE_EQ(angleToPoint({0, 0}, {0, -1}), 3 * kPi / 2);
    EXPECT_DOUBLE_EQ(angleToPoint({0, 0}, {1, 0}), 0.0);
    // The arc length divided by the radius is the angle to turn, here π/2 / 1, a quarter turn. The
    // last argument picks the direction: true adds the angle and false subtracts it.
    EXPECT_TRUE(near(pointOnCircleAtArcDistance({0, 0}, {1, 0}, 1, kPi / 2, true), {0, 1}));
    EXPECT_TRUE(near(pointOnCircleAtArcDistance({0, 0}, {1, 0}, 1, kPi / 2, false), {0, -1}));
    EXPECT_DOUBLE_EQ(distanceToPoint({0, 0}, {3, 4}), 5.0);
    // Each coordinate is rounded by itself, with halves away from zero, so 0.5 and -0.5 move in
    // opposite directions.
    EXPECT_EQ(roundedPoint({0.5, -0.5}), (Point{1, -1}));
    EXPECT_EQ(roundedPoint({1.49, -2.51}), (Point{1, -3}));
}

TEST(Geometry, CircleIntersections) {
    const double nan = std::nan("");
    struct Case {
        const char* what;
        Point c1, c2;
        double r1, r2;
        std::optional<Point> first, second;
    };
    // For two circles of radius 2 whose centres are 2 apart, the common chord lies at x = 1 and
    // reaches √(4 - 1) to either side. The point with the negative y is expected first.
    const double s3 = std::sqrt(3.0);
    // Touching circles fill only the first point. Nested ones miss each other because the distance
    // of 1 is below 5 - 1 = 4, and identical circles, which share infinitely many points, count as
    // having none. Values that are not finite also end without a point.
    const std::vector<Case> cases = {
        {"touching", {0, 0}, {2, 0}, 1, 1, Point{1, 0}, std::nullopt},
        {"crossing", {0, 0}, {2, 0}, 2, 2, Point{1, -s3}, Point{1, s3}},
        {"apart", {0, 0}, {5, 0}, 1, 1, std::nullopt, std::nullopt},
        {"nested", {0, 0}, {1, 0}, 5, 1, std::nullopt, std::nullopt},
        {"same circle", {3, 3}, {3, 3}, 2, 2, std::nullopt, std::nullopt},
        {"concentric", {3, 3}, {3, 3}, 2, 1, std::nullopt, std::nullopt},
        {"not a number", {0, 0}, {1, 0}, nan, 1, std::nullopt, std::nullopt},
        {"infinite centre", {0, 0}, {HUGE_VAL, 0}, 1, 1, std::nullopt, std::nullopt},
    };
    auto same = [](const std::optional<Point>& a, const std::optional<Point>& b) {
        // Two missing points match, but a missing one never matches a present one; this also keeps
        // the line below from reading an empty optional.
        if (!a || !b) return !a && !b;
        return std::hypot(a->x - b->x, a->y - b->y) < 1e-12;
    };
    for (const auto& c : cases) {
        const auto result = intersectingPointsOfCircles(c.c1, c.c2, c.r1, c.r2);
        EXPECT_TRUE(same(result.firstPoint, c.first)) << c.what;
        EXPECT_TRUE(same(result.secondPoint, c.second)) << c.what;
    }
}
