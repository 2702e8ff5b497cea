/*
 * Converts note lengths from raw numbers, names them, gives their size and steps through them in a
 * ring. The range check and both steps rely on the raw values running from 0 without gaps, so that
 * the count alone marks the end.
 */
#include "engine/MusicalDuration.h"

namespace tessaly {

namespace {
// A new case must join allMusicalDurations too, or the range check rejects it and the ring wraps
// before reaching it.
constexpr int kCount = int(allMusicalDurations.size());
}

std::optional<MusicalDuration> musicalDurationFromRawValue(int rawValue) {
    // Checked before the cast, which tests nothing itself: 0 to 11 pass, -1 and 12 give no value.
    if (rawValue < 0 || rawValue >= kCount) return std::nullopt;
    return static_cast<MusicalDuration>(rawValue);
}

std::string description(MusicalDuration duration) {
    switch (duration) {
        case MusicalDuration::thirtysecond: return "1/32";
        case MusicalDuration::thirtysecondDotted: return "1/32 D";
        case MusicalDuration::sixteenth: return "1/16";
        case MusicalDuration::sixteenthDotted: return "1/16 D";
        case MusicalDuration::eighth: return "1/8";
        case MusicalDuration::eighthDotted: return "1/8 D";
        case MusicalDuration::quarter: return "1/4";
        case MusicalDuration::quarterDotted: return "1/4 D";
        case MusicalDuration::half: return "1/2";
        case MusicalDuration::halfDotted: return "1/2 D";
        case MusicalDuration::whole: return "1";
        case MusicalDuration::wholeDotted: return "1 D";
    }
    return "";
}

double multiplier(MusicalDuration duration) {
    switch (duration) {
        case MusicalDuration::thirtysecond: return 1.0 / 32.0;
        // 1/32 times 1.5 is 0.046875, which a double holds exactly, as it does the other results
        // here.
        case MusicalDuration::thirtysecondDotted: return 1.0 / 32.0 * 1.5;
        case MusicalDuration::sixteenth: return 1.0 / 16.0;
        case MusicalDuration::sixteenthDotted: return 1.0 / 16.0 * 1.5;
        case MusicalDuration::eighth: return 0.125;
        case MusicalDuration::eighthDotted: return 0.125 * 1.5;
        case MusicalDuration::quarter: return 0.25;
        case MusicalDuration::quarterDotted: return 0.25 * 1.5;
        case MusicalDuration::half: return 0.5;
        case MusicalDuration::halfDotted: return 0.5 * 1.5;
        case MusicalDuration::whole: return 1.0;
        case MusicalDuration::wholeDotted: return 1.0 * 1.5;
    }
    return 0;
}

MusicalDuration next(MusicalDuration duration) {
    // The last case wraps to the first: (11 + 1) % 12 is 0.
    return static_cast<MusicalDuration>((rawValue(duration) + 1) % kCount);
}

MusicalDuration previous(MusicalDuration duration) {
    // Adding the count first keeps the left side from going negative: 0 gives 11 % 12 = 11,
    // whereas -1 % 12 would be -1 in C++.
    return static_cast<MusicalDuration>((rawValue(duration) + kCount - 1) % kCount);
}

}  // namespace tessaly
