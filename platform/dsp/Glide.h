#pragma once
// A value gliding linearly to a goal over a number of frames, stepped once per rendered frame on
// the render thread. The value of a frame is goal + increment × remaining (one fused multiply-add
// in single precision), so the first frame of a glide sounds the value it started from and the
// last one goal + increment; afterwards the value holds the goal.
#include <cmath>
#include <cstdint>

namespace platform::dsp {

struct LinearGlide {
    float goal = 0.0f;
    float increment = 0.0f;
    uint32_t remaining = 0;

    constexpr LinearGlide() = default;
    explicit constexpr LinearGlide(float start) : goal(start) {}

    bool active() const noexcept { return remaining > 0; }
    // The value the next frame sounds, without advancing.
    float sounding() const noexcept { return std::fma(increment, static_cast<float>(remaining), goal); }
    // The value of the current frame, then one frame on.
    float next() noexcept {
        if (remaining > 0) {
            const float value = std::fma(increment, static_cast<float>(remaining), goal);
            --remaining;
            return value;
        }
        return goal;
    }
    // Advances without producing values (a bypassed processor keeps its glides on time).
    void skip(uint32_t frames) noexcept { remaining = frames >= remaining ? 0 : remaining - frames; }
    void jumpTo(float value) noexcept {
        goal = value;
        increment = 0.0f;
        remaining = 0;
    }
    // From the value sounding now to `value` over `frames` frames; 0 frames jumps.
    void glideTo(float value, uint32_t frames) noexcept {
        if (frames == 0) {
            jumpTo(value);
            return;
        }
        const float from = sounding();
        goal = value;
        increment = (from - value) / static_cast<float>(frames);
        remaining = frames;
    }
};

// Frames of the glide every control change takes: ⌊sampleRate × 0.02f⌋ (the single-precision 20 ms
// widened to double), 881 at 44.1 kHz and 959 at 48 kHz.
inline int64_t glideFrames(double sampleRate) noexcept {
    return static_cast<int64_t>(sampleRate * static_cast<double>(0.02f));
}

}  // namespace platform::dsp
