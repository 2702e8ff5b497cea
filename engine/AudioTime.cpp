/*
 * Moves, compares and completes AVAudioTime stamps that may carry a host time, a sample time or
 * both. Host halves are handled as ticks and turned into seconds through the host timebase, while
 * sample halves are handled as frames and divided by a sample rate. The helpers at the top do the
 * clamped conversions and additions, and the public functions pick the branch that fits the valid
 * halves. No state is kept between calls.
 */
#include "engine/AudioTime.h"

#include <cmath>
#include <limits>

namespace tessaly {

namespace {

// Both powers of two are exact as doubles. The largest int64_t, 2^63 - 1, is not and would round
// up to 2^63, so the limits are tested with >= against these constants before casting.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Truncates toward zero and saturates to the signed 64-bit range; NaN gives 0.
int64_t toInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    // Strictly less, because -2^63 itself fits in int64_t and may be cast.
    if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return int64_t(value);
}

// Truncates the magnitude toward zero and saturates to the unsigned 64-bit range.
uint64_t magnitudeTicks(double ticks) {
    // Casting a negative double of -1 or below to unsigned is undefined, so only the magnitude is
    // converted and moveByTicks applies the sign. NaN has to be filtered out before this call.
    double magnitude = std::fabs(ticks);
    if (magnitude >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
    return uint64_t(magnitude);
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    // Overflow needs two operands of the same sign, so the sign of b alone picks the limit: the
    // maximum plus 1 stays at the maximum.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

// A host time moved by a signed tick count, held at 0 and the unsigned maximum.
uint64_t moveByTicks(uint64_t hostTime, double ticks) {
    if (std::isnan(ticks)) return hostTime;
    uint64_t amount = magnitudeTicks(ticks);
    // The room left is compared before adding, since unsigned arithmetic would wrap. Moving host
    // time 5 by -8 ticks likewise gives 0 on the next line.
    if (ticks >= 0) return amount > std::numeric_limits<uint64_t>::max() - hostTime ? std::numeric_limits<uint64_t>::max() : hostTime + amount;
    return amount > hostTime ? 0 : hostTime - amount;
}

uint64_t moveHostTime(uint64_t hostTime, double seconds) { return moveByTicks(hostTime, seconds / secondsPerHostTick()); }

// a - b in ticks as a double, exact in sign whatever the magnitudes.
double hostTickDifference(uint64_t a, uint64_t b) { return a >= b ? double(a - b) : -double(b - a); }

// The distance between two int64_t values can reach 2^64 - 1, so it is taken in 128 bits before
// rounding to a double.
double sampleDifference(int64_t a, int64_t b) { return double(static_cast<__int128>(a) - static_cast<__int128>(b)); }

}  // namespace

double secondsPerHostTick() {
    // Read each time: the timebase is fixed in production but injectable in tests.
    platform::mach_timebase_info_data_t info;
    platform::mach_timebase_info(&info);
    // A timebase of 125/3 makes a tick about 41.67 ns, or 4.167e-8 s.
    return double(info.numer) / double(info.denom) * 1e-9;
}

AVAudioTime AudioTime::now() { return AVAudioTime(platform::mach_absolute_time()); }

AVAudioTime AudioTime::secondsToAudioTime(uint64_t hostTime, double time) {
    platform::mach_timebase_info_data_t info;
    platform::mach_timebase_info(&info);
    double ticks = time / (double(info.numer) / double(info.denom) / 1e9);
    return AVAudioTime(moveByTicks(hostTime, ticks));
}

AVAudioTime offset(const AVAudioTime& time, double seconds) {
    if (!std::isfinite(seconds)) return time;
    bool host = time.isHostTimeValid(), sample = time.isSampleTimeValid();
    // Evaluated only in the branches with a valid sample half. At 44100 Hz, 0.5 s moves 22050
    // frames, and a fraction of a frame is dropped toward zero.
    auto movedSample = [&] { return saturatingAdd(time.sampleTime(), toInt64(time.sampleRate() * seconds)); };
    if (host && sample) return AVAudioTime(moveHostTime(time.hostTime(), seconds), movedSample(), time.sampleRate());
    if (host) return AVAudioTime(moveHostTime(time.hostTime(), seconds));
    if (sample) return AVAudioTime(movedSample(), time.sampleRate());
    return time;
}

std::optional<double> timeIntervalSince(const AVAudioTime& time, const AVAudioTime& otherTime) {
    // Host times come first because they share one clock and need no sample rate.
    if (time.isHostTimeValid() && otherTime.isHostTimeValid())
        return hostTickDifference(time.hostTime(), otherTime.hostTime()) * secondsPerHostTick();
    if (time.isSampleTimeValid() && otherTime.isSampleTimeValid())
        return sampleDifference(time.sampleTime(), otherTime.sampleTime()) / time.sampleRate();
    bool selfBoth = time.isHostTimeValid() && time.isSampleTimeValid();
    bool otherBoth = otherTime.isHostTimeValid() && otherTime.isSampleTimeValid();
    // An extrapolation that still lacks a sample time would compare an invalid one.
    if (selfBoth) {
        auto other = extrapolateTimeShimmed(otherTime, time);
        if (!other.isSampleTimeValid()) return std::nullopt;
        return sampleDifference(time.sampleTime(), other.sampleTime()) / time.sampleRate();
    }
    if (otherBoth) {
        auto self = extrapolateTimeShimmed(time, otherTime);
        if (!self.isSampleTimeValid()) return std::nullopt;
        return sampleDifference(self.sampleTime(), otherTime.sampleTime()) / time.sampleRate();
    }
    // A host-only stamp against a sample-only one ends here, as nothing relates the two clocks.
    return std::nullopt;
}

AVAudioTime extrapolateTimeShimmed(const AVAudioTime& time, const AVAudioTime& anchor) {
    bool host = time.isHostTimeValid(), sample = time.isSampleTimeValid();
    // Frame counts can only be subtracted at equal rates, so a sample-only stamp must match the
    // anchor's rate. A host time has no such condition.
    bool usable = (sample && time.sampleRate() == anchor.sampleRate()) || host;
    bool anchorBoth = anchor.isHostTimeValid() && anchor.isSampleTimeValid();
    if (!usable || (host && sample) || !anchorBoth) return time;
    if (host) {
        double seconds = hostTickDifference(time.hostTime(), anchor.hostTime()) * secondsPerHostTick();
        // Rounding absorbs floating-point error that truncation would turn into a lost frame. With
        // an anchor at sample 1000 and 48000 Hz, a host time 10 ms later gives 480 frames, so
        // sample 1480.
        double frames = std::round(seconds * anchor.sampleRate());
        return AVAudioTime(time.hostTime(), saturatingAdd(anchor.sampleTime(), toInt64(frames)), anchor.sampleRate());
    }
    double seconds = sampleDifference(time.sampleTime(), anchor.sampleTime()) / anchor.sampleRate();
    return AVAudioTime(moveHostTime(anchor.hostTime(), seconds), time.sampleTime(), anchor.sampleRate());
}

double toSeconds(const AVAudioTime& time, uint64_t hostTime) {
    if (!time.isHostTimeValid()) return 0;
    // The smaller value is taken from the larger in both directions, because the unsigned
    // difference would wrap. The sign is added afterwards.
    if (time.hostTime() >= hostTime) return AVAudioTime::secondsForHostTime(time.hostTime() - hostTime);
    return -AVAudioTime::secondsForHostTime(hostTime - time.hostTime());
}

}  // namespace tessaly
