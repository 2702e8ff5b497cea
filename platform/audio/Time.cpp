/*
 * Runs the host clock on the steady clock and converts between its ticks and seconds. Two
 * process-wide atomics hold the size of a tick; the clock and both conversions read them, so tick
 * counts taken under different timebases do not compare. Time objects only store values with
 * validity flags and translate to and from AudioTimeStamp.
 */
#include "platform/audio/Time.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace platform {

namespace {
std::atomic<uint32_t> timebaseNumer{1};
std::atomic<uint32_t> timebaseDenom{1};
}  // namespace

uint64_t mach_absolute_time() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    uint32_t numer = timebaseNumer.load(std::memory_order_relaxed);
    uint32_t denom = timebaseDenom.load(std::memory_order_relaxed);
    if (numer == denom) return uint64_t(ns);  // the usual nanosecond timebase: no division
    // At 125/3, 1000 ns gives 1000 × 3 / 125 = 24 ticks. The product is formed in 128 bits because
    // it can exceed 64 before the division.
    return uint64_t((static_cast<unsigned __int128>(ns) * denom) / numer);
}

void mach_timebase_info(mach_timebase_info_data_t* info) {
    if (!info) return;
    info->numer = timebaseNumer.load();
    info->denom = timebaseDenom.load();
}

void setHostTimebase(uint32_t numer, uint32_t denom) {
    // A zero would end up as a divisor, so the pair is refused and the old timebase stays.
    if (numer == 0 || denom == 0) return;
    timebaseNumer.store(numer);
    timebaseDenom.store(denom);
}

void resetHostTimebase() { setHostTimebase(1, 1); }

AVAudioTime::AVAudioTime(uint64_t hostTime) : hostTime_(hostTime), hostValid_(true) {}

AVAudioTime::AVAudioTime(int64_t sampleTime, double sampleRate)
    : sampleTime_(sampleTime), sampleRate_(sampleRate), sampleValid_(true) {}

AVAudioTime::AVAudioTime(uint64_t hostTime, int64_t sampleTime, double sampleRate)
    : hostTime_(hostTime), sampleTime_(sampleTime), sampleRate_(sampleRate), hostValid_(true), sampleValid_(true) {}

AVAudioTime::AVAudioTime(const AudioTimeStamp& ts, double sampleRate) : sampleRate_(sampleRate) {
    if (ts.mFlags & kAudioTimeStampSampleTimeValid) {
        sampleValid_ = true;
        sampleTime_ = int64_t(ts.mSampleTime);
    }
    if (ts.mFlags & kAudioTimeStampHostTimeValid) {
        hostValid_ = true;
        hostTime_ = ts.mHostTime;
    }
}

AudioTimeStamp AVAudioTime::audioTimeStamp() const {
    AudioTimeStamp ts;
    if (sampleValid_) {
        ts.mSampleTime = double(sampleTime_);
        ts.mFlags |= kAudioTimeStampSampleTimeValid;
    }
    if (hostValid_) {
        ts.mHostTime = hostTime_;
        ts.mFlags |= kAudioTimeStampHostTimeValid;
    }
    return ts;
}

uint64_t AVAudioTime::hostTimeForSeconds(double seconds) {
    // Written as a negation so that NaN gives 0, as zero and negative values do.
    if (!(seconds > 0)) return 0;
    double ticks = seconds * 1e9 * double(timebaseDenom.load()) / double(timebaseNumer.load());
    // The literal rounds to 2^64 as a double; from there on, infinity included, the cast would be
    // undefined.
    if (ticks >= 18446744073709551615.0) return UINT64_MAX;
    return uint64_t(ticks);
}

double AVAudioTime::secondsForHostTime(uint64_t hostTime) {
    // At 125/3, 24,000,000 ticks come back as 1 second; counts above 2^53 may be rounded on the
    // way to double.
    return double(hostTime) * double(timebaseNumer.load()) / double(timebaseDenom.load()) * 1e-9;
}

}  // namespace platform
