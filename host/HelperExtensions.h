#pragma once
// Small stateless helpers of the host: range and taper arithmetic, four-character codes from
// text, an array stretcher with eight loop methods, unique names and plane geometry.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dsp/Ranges.h"

namespace vantor {

// --- Numbers -----------------------------------------------------------------------------------

template <std::floating_point T>
using ClosedRange = platform::dsp::ClosedRange<T>;

template <std::floating_point T>
T toThePower(T x, T power) {
    return std::pow(x, power);
}
template <std::floating_point T>
T clamp(T x, ClosedRange<T> range) {
    return std::max(range.lower, std::min(x, range.upper));
}
template <std::floating_point T>
T transformedToRange(T x, ClosedRange<T> from, ClosedRange<T> to) {
    return (x - from.lower) * (to.upper - to.lower) / (from.upper - from.lower) + to.lower;
}
// Halves away from zero: 1.005 (just below in binary) to 2 places is 1.0, -1.25 to 1 place -1.3.
template <std::floating_point T>
T rounded(T x, int decimalPlaces) {
    const T scale = std::pow(T(10), T(decimalPlaces));
    return std::round(x * scale) / scale;
}
using platform::dsp::denormalized;
using platform::dsp::normalized;

// --- Four-character codes ----------------------------------------------------------------------

// The code of four printable ASCII characters, the first in the highest byte ("aumu" is
// 0x61756D75). Anything else prints a warning and gives '????' (0x3F3F3F3F).
uint32_t fourCC(std::string_view text);
inline constexpr uint32_t kUnknownFourCC = 0x3F3F3F3F;

// --- Arrays ------------------------------------------------------------------------------------

enum class ArrayLoopMethod : int {
    loop = 0,
    pingPong = 1,
    pingDrop = 2,
    interpolateFlor = 3,
    interpolateCeil = 4,
    interpolateNear = 5,
    random = 6,
    shuffle = 7,
};
std::optional<ArrayLoopMethod> arrayLoopMethod(int64_t rawValue);
const char* abbrev(ArrayLoopMethod method);

// The source indices that `extended` cycles through for a source of `sourceCount` elements and
// a wanted length `count` (at least sourceCount). Empty for an empty source.
std::vector<size_t> loopIndexList(size_t sourceCount, size_t count, ArrayLoopMethod method);

// The first `count` elements when the source is longer; otherwise the source stretched to
// `count` elements by the loop method. An empty source gives an empty array.
template <typename T>
std::vector<T> extended(const std::vector<T>& source, size_t count, ArrayLoopMethod method) {
    if (count < source.size()) return std::vector<T>(source.begin(), source.begin() + std::ptrdiff_t(count));
    const std::vector<size_t> indices = loopIndexList(source.size(), count, method);
    std::vector<T> result;
    if (indices.empty()) return result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i) result.push_back(source[indices[i % indices.size()]]);
    return result;
}

// --- Names -------------------------------------------------------------------------------------

// A name not in `taken`: the trimmed name itself, else with a counter ("Pad 1", "Pad 2"; "Pad 3"
// goes on with "Pad 4"), or with `addingText` appended as often as needed. An empty text to
// append counts as none (appending it would never change the name).
std::string getUniqueName(const std::string& name, const std::vector<std::string>& taken,
                          const std::optional<std::string>& addingText = std::nullopt);

// --- Plane geometry (radians, angles from atan2 in the view's coordinates) ---------------------

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

Point pointOnCircle(Point center, double radius, double angle);
double angleBetweenThreePoints(Point center, Point firstPoint, Point secondPoint);
double angleBetweenPoints(Point receiver, Point firstPoint, Point secondPoint);
// The angle from the receiver to the point, made non-negative.
double angleToPoint(Point receiver, Point pointOnCircle);
Point pointOnCircleAtArcDistance(Point center, Point point, double radius, double arcDistance, bool clockwise);
double distanceToPoint(Point a, Point b);
Point roundedPoint(Point p);

struct CircleIntersection {
    std::optional<Point> firstPoint;
    std::optional<Point> secondPoint;
};
// Circles that touch give one point; apart, nested, equal or non-finite circles give none.
CircleIntersection intersectingPointsOfCircles(Point firstCenter, Point secondCenter, double firstRadius,
                                               double secondRadius);

}  // namespace vantor
