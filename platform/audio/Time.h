/*
 * Declares a monotonic host clock with an adjustable tick size, and times that may carry a host
 * time, a sample time or both. Validity flags say which part counts, so readers check them before
 * using a value. Seconds are turned into ticks, and back, under the timebase in force at the call.
 */
#pragma once
// Host clock, render time stamps and audio times.
#include <cstdint>

namespace platform {

// The host clock: monotonic ticks; ticks × numer / denom = nanoseconds.
struct mach_timebase_info_data_t {
    uint32_t numer = 1;
    uint32_t denom = 1;
};

uint64_t mach_absolute_time();
void mach_timebase_info(mach_timebase_info_data_t* info);

// Tests inject a timebase (e.g. 125/3); the clock then counts ticks of that size.
void setHostTimebase(uint32_t numer, uint32_t denom);
void resetHostTimebase();

constexpr uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr uint32_t kAudioTimeStampHostTimeValid = 1u << 1;
constexpr uint32_t kAudioTimeStampRateScalarValid = 1u << 2;
// Testing for both parts means comparing the masked flags with this value (3); a nonzero result
// can come from one part alone.
constexpr uint32_t kAudioTimeStampSampleHostTimeValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;

struct AudioTimeStamp {
    double mSampleTime = 0;
    uint64_t mHostTime = 0;
    double mRateScalar = 1;
    uint64_t mWordClockTime = 0;
    uint32_t mFlags = 0;
};

class AVAudioTime {
public:
    AVAudioTime() = default;
    // Explicit, so a bare integer does not silently turn into a host time.
    explicit AVAudioTime(uint64_t hostTime);
    AVAudioTime(int64_t sampleTime, double sampleRate);
    AVAudioTime(uint64_t hostTime, int64_t sampleTime, double sampleRate);
    AVAudioTime(const AudioTimeStamp& timeStamp, double sampleRate);

    static AVAudioTime hostOnly(uint64_t hostTime) { return AVAudioTime(hostTime); }
    static AVAudioTime sampleOnly(int64_t sampleTime, double sampleRate) { return AVAudioTime(sampleTime, sampleRate); }

    uint64_t hostTime() const { return hostTime_; }
    int64_t sampleTime() const { return sampleTime_; }
    double sampleRate() const { return sampleRate_; }
    bool isHostTimeValid() const { return hostValid_; }
    bool isSampleTimeValid() const { return sampleValid_; }
    AudioTimeStamp audioTimeStamp() const;

    // Gives a length in ticks, not a point in time: add it to mach_absolute_time() for a moment in
    // the future.
    static uint64_t hostTimeForSeconds(double seconds);
    static double secondsForHostTime(uint64_t hostTime);

private:
    uint64_t hostTime_ = 0;
    int64_t sampleTime_ = 0;
    double sampleRate_ = 0;
    // Kept apart from the values because 0 is itself a usable time.
    bool hostValid_ = false;
    bool sampleValid_ = false;
};

}  // namespace platform
