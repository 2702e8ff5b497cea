#pragma once
// Note values from a thirty-second to a dotted whole note, as fractions of a whole note.
#include <array>
#include <optional>
#include <string>

namespace tessaly {

enum class MusicalDuration : int {
    thirtysecond = 0,
    thirtysecondDotted = 1,
    sixteenth = 2,
    sixteenthDotted = 3,
    eighth = 4,
    eighthDotted = 5,
    quarter = 6,
    quarterDotted = 7,
    half = 8,
    halfDotted = 9,
    whole = 10,
    wholeDotted = 11,
};

inline constexpr std::array<MusicalDuration, 12> allMusicalDurations{
    MusicalDuration::thirtysecond, MusicalDuration::thirtysecondDotted, MusicalDuration::sixteenth,
    MusicalDuration::sixteenthDotted, MusicalDuration::eighth, MusicalDuration::eighthDotted,
    MusicalDuration::quarter, MusicalDuration::quarterDotted, MusicalDuration::half,
    MusicalDuration::halfDotted, MusicalDuration::whole, MusicalDuration::wholeDotted};

constexpr int rawValue(MusicalDuration duration) { return static_cast<int>(duration); }
std::optional<MusicalDuration> musicalDurationFromRawValue(int rawValue);
// "1/32", "1/32 D", ... "1", "1 D".
std::string description(MusicalDuration duration);
// Length as a fraction of a whole note; a dotted value is 1.5 times its plain one.
double multiplier(MusicalDuration duration);
// Steps through the cases in a ring.
MusicalDuration next(MusicalDuration duration);
MusicalDuration previous(MusicalDuration duration);

}  // namespace tessaly
