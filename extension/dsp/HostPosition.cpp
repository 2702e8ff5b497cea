/*
 * Keeps a transport position running between host reports. A report's fields are merged one by one
 * if they pass their range checks, then each advance extrapolates from speed and tempo, and the
 * two queries read the result. Until the first report, advancing does nothing and both queries
 * return false. The beat, the bar and the position within the bar are stored separately and have
 * to move together.
 */
#include "extension/dsp/HostPosition.h"

#include <cmath>

#include "platform/units/AudioUnit.h"

namespace oxal::lv2 {

namespace {
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }
// Beats far beyond any session would lose every fraction: such a report is ignored.
constexpr double kLargestBeat = 1e12;
}  // namespace

void HostPosition::apply(const Update& u) noexcept {
    if (finite(u.beatsPerMinute) && *u.beatsPerMinute > 0 && *u.beatsPerMinute <= 1000) bpm_ = *u.beatsPerMinute;
    if (finite(u.speed) && std::fabs(*u.speed) <= 1000) {
        // Only a crossing between stopped and moving counts: going from speed 1 to 2 does not set
        // the flag. Once set, it stays until transportState reads and clears it.
        if ((*u.speed != 0) != (speed_ != 0)) changed_ = true;
        speed_ = *u.speed;
    }
    if (finite(u.beatsPerBar) && *u.beatsPerBar > 0 && *u.beatsPerBar <= 1000) beatsPerBar_ = *u.beatsPerBar;
    if (u.beatUnit && *u.beatUnit > 0 && *u.beatUnit <= 256) beatUnit_ = *u.beatUnit;
    if (u.bar && *u.bar >= -kLargestBeat && *u.bar <= kLargestBeat) bar_ = *u.bar;
    if (finite(u.barBeat) && *u.barBeat >= 0 && *u.barBeat < 1000) barBeat_ = *u.barBeat;
    // A reported beat wins over one derived from the bar. Bar 2 and bar beat 1.5 with 4 beats per
    // bar give 2 x 4 + 1.5 = 9.5; the bar length is updated first so that the product uses the new
    // one.
    if (finite(u.beat) && std::fabs(*u.beat) <= kLargestBeat)
        beat_ = *u.beat;
    else if (u.bar || finite(u.barBeat))
        beat_ = double(bar_) * beatsPerBar_ + barBeat_;
    if (finite(u.frame) && std::fabs(*u.frame) <= 9e15) frame_ = *u.frame;
    known_ = true;
}

void HostPosition::advance(uint32_t frames, double sampleRate) noexcept {
    if (!known_ || !(sampleRate > 0)) return;
    frame_ += double(frames) * speed_;
    if (speed_ == 0) return;
    const double beats = double(frames) * speed_ * bpm_ / 60.0 / sampleRate;
    beat_ += beats;
    barBeat_ += beats;
    if (barBeat_ >= beatsPerBar_ || barBeat_ < 0) {
        // Rounding down also covers backward play: a bar beat of -0.5 in a bar of 4 gives -1 bar,
        // so the bar beat becomes 3.5 and the bar drops by one.
        const double bars = std::floor(barBeat_ / beatsPerBar_);
        barBeat_ -= bars * beatsPerBar_;
        bar_ += int64_t(bars);
    }
    if (std::fabs(beat_) > kLargestBeat) beat_ = 0;
}

bool HostPosition::musicalContext(double sampleRate, double* tempo, double* numerator, long* denominator,
                                  double* beatPosition, long* sampleOffsetToNextBeat, double* downbeat) const noexcept {
    if (!known_) return false;
    if (tempo) *tempo = bpm_;
    if (numerator) *numerator = beatsPerBar_;
    if (denominator) *denominator = long(beatUnit_);
    if (beatPosition) *beatPosition = beat_;
    if (downbeat) *downbeat = beat_ - barBeat_;
    if (sampleOffsetToNextBeat) {
        // At 120 beats per minute and 48000 Hz a beat is 24000 frames, so beat 2.25 is 18000
        // frames from the next; exactly on a beat the offset is 0.
        const double framesPerBeat = sampleRate * 60.0 / bpm_;
        const double toNext = std::ceil(beat_) - beat_;
        *sampleOffsetToNextBeat = long(std::lround(toNext * framesPerBeat));
    }
    return true;
}

bool HostPosition::transportState(uint32_t* flags, double* samplePosition, double* cycleStart,
                                  double* cycleEnd) noexcept {
    if (!known_) return false;
    if (flags) {
        *flags = (speed_ != 0 ? platform::AUHostTransportStateMoving : 0) |
                 (changed_ ? platform::AUHostTransportStateChanged : 0);
    }
    changed_ = false;
    if (samplePosition) *samplePosition = frame_;
    if (cycleStart) *cycleStart = 0;
    if (cycleEnd) *cycleEnd = 0;
    return true;
}

}  // namespace oxal::lv2
