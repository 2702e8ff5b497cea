#pragma once
// Arithmetic on audio time stamps: now, moving by seconds, distances, and filling in the
// missing half of a time stamp from an anchor that has both.
//
// Results stay inside the 64-bit ranges: host times saturate at 0 and the unsigned maximum,
// sample times at the signed limits, and a non-finite number of seconds moves nothing.
#include <concepts>
#include <cstdint>
#include <optional>

#include "platform/audio/Time.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

// Seconds per host-clock tick: numerator / denominator of the host timebase, times 1e-9.
double secondsPerHostTick();

struct AudioTime {
    // A time stamp with only a host time: the host clock now.
    static AVAudioTime now();
    // A host-only time stamp `time` seconds after `hostTime` (timebase read anew).
    static AVAudioTime secondsToAudioTime(uint64_t hostTime, double time);
};

// The time stamp moved by a signed number of seconds; one with neither half comes back unchanged.
AVAudioTime offset(const AVAudioTime& time, double seconds);

// Seconds from `otherTime` to `time`, or absent when they cannot be compared.
std::optional<double> timeIntervalSince(const AVAudioTime& time, const AVAudioTime& otherTime);

// `time` completed with the half it lacks from an anchor that has both; otherwise unchanged.
AVAudioTime extrapolateTimeShimmed(const AVAudioTime& time, const AVAudioTime& anchor);

// Seconds from `hostTime` to the time stamp's host time (negative when `hostTime` is later);
// 0 without a valid host time.
double toSeconds(const AVAudioTime& time, uint64_t hostTime);

inline AVAudioTime operator+(const AVAudioTime& time, double seconds) { return offset(time, seconds); }
inline AVAudioTime operator-(const AVAudioTime& time, double seconds) { return offset(time, -seconds); }
template <std::integral Seconds>
AVAudioTime operator+(const AVAudioTime& time, Seconds seconds) {
    return offset(time, double(seconds));
}
template <std::integral Seconds>
AVAudioTime operator-(const AVAudioTime& time, Seconds seconds) {
    return offset(time, -double(seconds));
}

}  // namespace tessaly
