#pragma once
// The host's transport as LV2 hosts report it (time:Position), kept between reports and moved on
// by the frames rendered, in the form the audio unit's musical-context and transport blocks
// answer. Render thread only; nothing here allocates.
#include <cstdint>
#include <optional>

namespace oxal::lv2 {

class HostPosition {
public:
    // One report; absent fields keep their values. Non-finite or impossible values are ignored.
    struct Update {
        std::optional<double> beatsPerMinute, speed, beat, barBeat, beatsPerBar, frame;
        std::optional<int64_t> bar, beatUnit;
    };
    void apply(const Update& update) noexcept;
    // Moves the position on by frames at the given rate (at the host's speed and tempo).
    void advance(uint32_t frames, double sampleRate) noexcept;

    bool known() const noexcept { return known_; }
    double beatsPerMinute() const noexcept { return bpm_; }
    double speed() const noexcept { return speed_; }
    double beat() const noexcept { return beat_; }
    double barBeat() const noexcept { return barBeat_; }
    int64_t bar() const noexcept { return bar_; }

    // The musical-context block's answer; false until the host reported a position.
    bool musicalContext(double sampleRate, double* tempo, double* numerator, long* denominator, double* beatPosition,
                        long* sampleOffsetToNextBeat, double* downbeat) const noexcept;
    // The transport-state block's answer: moving while the speed is not 0, changed once after a
    // start or stop.
    bool transportState(uint32_t* flags, double* samplePosition, double* cycleStart, double* cycleEnd) noexcept;

private:
    bool known_ = false;
    bool changed_ = false;
    double bpm_ = 120, speed_ = 0, beat_ = 0, barBeat_ = 0, beatsPerBar_ = 4, frame_ = 0;
    int64_t bar_ = 0, beatUnit_ = 4;
};

}  // namespace oxal::lv2
