/*
 * Works out loop indices, unique names, character codes and circle geometry from the arguments
 * alone, with no state kept between calls. The index list is one cycle or a full-length list,
 * which the header's extended template reads modulo its size. Name counting relies on the strict
 * integer parser below, and the geometry builds on atan2 directions measured from a centre.
 */
#include "host/HelperExtensions.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include "platform/foundation/Console.h"
#include "platform/foundation/Misc.h"
#include "platform/dsp/Constants.h"

namespace vantor {

uint32_t fourCC(std::string_view text) {
    using platform::dsp::FourCharText;
    if (auto packed = platform::dsp::checkedFourCharCode(text, FourCharText::printableASCII)) return *packed;
    platform::print("FourCharCode: Can't initialize with '" + std::string(text) +
                    "', only printable ASCII allowed. Setting to '\?\?\?\?'.");
    return kUnknownFourCC;
}

std::optional<ArrayLoopMethod> arrayLoopMethod(int64_t rawValue) {
    // The range check comes before the cast, so no value outside the eight enumerators gets
    // through: -1 and 8 give nullopt.
    if (rawValue < 0 || rawValue > 7) return std::nullopt;
    return ArrayLoopMethod(rawValue);
}

const char* abbrev(ArrayLoopMethod method) {
    switch (method) {
        case ArrayLoopMethod::loop: return "loop";
        case ArrayLoopMethod::pingPong: return "pong";
        case ArrayLoopMethod::pingDrop: return "drop";
        case ArrayLoopMethod::interpolateFlor: return "flor";
        case ArrayLoopMethod::interpolateCeil: return "ceil";
        case ArrayLoopMethod::interpolateNear: return "near";
        case ArrayLoopMethod::random: return "rand";
        case ArrayLoopMethod::shuffle: return "shuf";
    }
    // Reached only by a value that was cast to the enum without matching an enumerator.
    return "";
}

// The result's length depends on the method: loop, pingPong and pingDrop return one cycle whatever
// the count, while the others build up to count entries. Callers must therefore wrap around the
// list's own size.
std::vector<size_t> loopIndexList(size_t n, size_t count, ArrayLoopMethod method) {
    std::vector<size_t> indices;
    if (n == 0) return indices;
    std::vector<size_t> forward(n);
    std::iota(forward.begin(), forward.end(), size_t(0));
    auto interpolated = [&](auto roundingOf) {
        indices.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            // Spreads count positions evenly over the source. For n = 3 and count = 5 they are 0,
            // 0.6, 1.2, 1.8 and 2.4, so floor gives 0 0 1 1 2, ceil 0 1 2 2 2 and round 0 1 1 2 2.
            // The clamp matters where rounding up reaches n, as ceil(2.4) = 3 does here.
            const double position = roundingOf(double(n) * double(i) / double(count));
            indices.push_back(size_t(std::clamp(position, 0.0, double(n - 1))));
        }
    };
    switch (method) {
        case ArrayLoopMethod::loop:
            return forward;
        // Both end elements sound twice in a row when the cycle repeats: n = 3 gives 0 1 2 2 1 0.
        case ArrayLoopMethod::pingPong:
            indices = forward;
            indices.insert(indices.end(), forward.rbegin(), forward.rend());
            return indices;
        case ArrayLoopMethod::pingDrop:
            indices = forward;
            // Leaves out both ends on the way back, so n = 3 gives 0 1 2 1 and repeats without
            // doubling. The guard keeps n - 2 from wrapping around when n is 1.
            if (n > 2)
                for (size_t i = n - 2; i >= 1; --i) indices.push_back(i);
            return indices;
        case ArrayLoopMethod::interpolateFlor:
            interpolated([](double v) { return std::floor(v); });
            return indices;
        case ArrayLoopMethod::interpolateCeil:
            interpolated([](double v) { return std::ceil(v); });
            return indices;
        case ArrayLoopMethod::interpolateNear:
            interpolated([](double v) { return std::round(v); });
            return indices;
        // The source comes first in its own order; only the entries added behind it are drawn at
        // random, and those may repeat.
        case ArrayLoopMethod::random: {
            platform::SystemRandomNumberGenerator random;
            indices = forward;
            while (indices.size() < count) indices.push_back(size_t(random.uniform(0, n - 1)));
            return indices;
        }
        case ArrayLoopMethod::shuffle: {
            platform::SystemRandomNumberGenerator random;
            indices = forward;
            while (indices.size() < count) {
                std::vector<size_t> permutation = forward;
                // Fisher-Yates on a fresh copy, so each full block added holds every index once.
                // The last block is cut to what is still needed.
                for (size_t i = n - 1; i > 0; --i) std::swap(permutation[i], permutation[size_t(random.uniform(0, i))]);
                const size_t take = std::min(n, count - indices.size());
                indices.insert(indices.end(), permutation.begin(), permutation.begin() + std::ptrdiff_t(take));
            }
            return indices;
        }
    }
    return forward;
}

namespace {

bool isSpaceOrNewline(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A decimal integer with an optional sign, the whole text.
std::optional<int64_t> decimalInteger(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Empty text and a lone sign are not numbers.
    if (i == text.size()) return std::nullopt;
    uint64_t magnitude = 0;
    // The negative side reaches one further, to 2^63, so the smallest int64_t still parses.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        const uint64_t digit = uint64_t(text[i] - '0');
        // Tests before multiplying, so the magnitude never passes the limit. With the positive
        // limit 9223372036854775807 and 922337203685477580 read so far, a digit 7 fits and an 8 is
        // refused.
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // Negates while unsigned, because 2^63 itself has no positive int64_t form.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

}  // namespace

std::string getUniqueName(const std::string& receiver, const std::vector<std::string>& taken,
                          const std::optional<std::string>& addingText) {
    size_t first = 0, last = receiver.size();
    while (first < last && isSpaceOrNewline(receiver[first])) ++first;
    while (last > first && isSpaceOrNewline(receiver[last - 1])) --last;
    const std::string name = receiver.substr(first, last - first);

    std::vector<std::string> pieces;
    for (size_t at = 0; at <= name.size();) {
        size_t space = name.find(' ', at);
        if (space == std::string::npos) space = name.size();
        // Skips the empty pieces between repeated spaces, so a base rebuilt from the pieces has
        // single spaces.
        if (space > at) pieces.push_back(name.substr(at, space - at));
        at = space + 1;
    }
    std::string base = name;
    int64_t counter = 1;
    // A number counts as a suffix only behind another word. "Pad 3" splits into base "Pad" and
    // counter 3, while a name that is just "7" stays whole and continues as "7 1".
    if (pieces.size() >= 2) {
        if (auto number = decimalInteger(pieces.back())) {
            counter = *number;
            base.clear();
            for (size_t i = 0; i + 1 < pieces.size(); ++i) base += (i ? " " : "") + pieces[i];
        }
    }
    const bool appending = addingText && !addingText->empty();
    auto isTaken = [&](const std::string& candidate) {
        return std::find(taken.begin(), taken.end(), candidate) != taken.end();
    };
    std::string candidate = name;
    // An untaken name is returned at once. Counting begins at the parsed number itself, so for a
    // taken "Pad 3" the first try is "Pad 3" again and the next "Pad 4". With text to append, the
    // candidate grows on every pass and must end up longer than any taken name.
    while (isTaken(candidate)) {
        if (appending) {
            candidate += *addingText;
        } else {
            candidate = base + " " + std::to_string(counter);
            if (counter == std::numeric_limits<int64_t>::max()) {
                base = candidate;  // no larger number: count on behind this one
                counter = 1;
            } else {
                ++counter;
            }
        }
    }
    return candidate;
}

Point pointOnCircle(Point center, double radius, double angle) {
    return {center.x + std::cos(angle) * radius, center.y + std::sin(angle) * radius};
}

// The plain difference of two atan2 angles, made positive: the order of the points does not
// matter, and the result lies in 0...2π, not folded to the smaller angle.
double angleBetweenThreePoints(Point center, Point firstPoint, Point secondPoint) {
    const double first = std::atan2(firstPoint.y - center.y, firstPoint.x - center.x);
    const double second = std::atan2(secondPoint.y - center.y, secondPoint.x - center.x);
    return std::fabs(first - second);
}

double angleBetweenPoints(Point receiver, Point firstPoint, Point secondPoint) {
    return angleBetweenThreePoints(receiver, firstPoint, secondPoint);
}

double angleToPoint(Point receiver, Point point) {
    double angle = std::atan2(point.y - receiver.y, point.x - receiver.x);
    // atan2 lies in -pi...pi, so one turn makes it non-negative.
    if (angle < 0) angle += platform::dsp::kTwoPi;
    return angle;
}

Point pointOnCircleAtArcDistance(Point center, Point point, double radius, double arcDistance, bool clockwise) {
    // Arc length over radius is the turn in radians: 5 along a circle of radius 10 is 0.5. The
    // given point supplies only a direction, so it need not lie on the circle. Clockwise adds to
    // the angle, which matches a y axis pointing down.
    const double step = arcDistance / radius;
    const double angle = angleToPoint(center, point) + (clockwise ? step : -step);
    return pointOnCircle(center, radius, angle);
}

double distanceToPoint(Point a, Point b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

Point roundedPoint(Point p) {
    return {std::round(p.x), std::round(p.y)};
}

CircleIntersection intersectingPointsOfCircles(Point firstCenter, Point secondCenter, double r1, double r2) {
    const double dx = secondCenter.x - firstCenter.x;
    const double dy = secondCenter.y - firstCenter.y;
    const double d = std::hypot(dx, dy);
    // NaN makes every comparison below false, so it would slip past the distance checks if it were
    // not caught here.
    if (!std::isfinite(d) || !std::isfinite(r1) || !std::isfinite(r2)) return {};
    // Concentric circles leave here whatever their radii, which keeps the divisions by d below
    // valid.
    if (r1 + r2 < d || d < std::fabs(r1 - r2) || (r1 == r2 && d == 0) || d == 0) return {};
    // Here a is the distance from the first centre, along the line of centres, to the chord
    // through both crossings, and m is that foot point. Centres (0, 0) and (6, 0) with radii 5
    // give a = 3, m = (3, 0), a half chord of 4 and the points (3, -4) and (3, 4).
    const double a = (r1 * r1 - r2 * r2 + d * d) / (2 * d);
    const Point m{firstCenter.x + dx * a / d, firstCenter.y + dy * a / d};
    if (r1 + r2 == d) return {m, std::nullopt};
    // Rounding can leave r1² − a² a hair below zero for circles that all but touch.
    const double k = std::sqrt(std::max(0.0, r1 * r1 - a * a)) / d;
    // Since k is the half chord already divided by d, the unnormalised (dy, -dx) serves as the
    // perpendicular.
    return {Point{m.x + dy * k, m.y - dx * k}, Point{m.x - dy * k, m.y + dx * k}};
}

}  // namespace vantor
