#pragma once
// Two fractional delay lines with an optional ping-pong mode. The mix is the DRY fraction:
// 1 gives the input only, 0 the delayed signal only. Nothing allocates after init.
#include "sampler/VoicePrimitives.h"

namespace tessaly::VaskCore {

class StereoDelay {
public:
    StereoDelay() = default;
    ~StereoDelay() { deinit(); }
    StereoDelay(const StereoDelay&) = delete;
    StereoDelay& operator=(const StereoDelay&) = delete;

    void init(double sampleRate, double maxDelayMs);
    void deinit();
    // Zeroes the samples; positions and last outputs stay.
    void clear() noexcept;

    // In ping-pong mode the lines' own feedback is 0: only the right output returns to the left input.
    void setPingPongMode(bool on) noexcept;
    void setFeedback(float feedback) noexcept;
    void setDelayMs(double ms) noexcept;
    void setDryWetMix(float mix) noexcept { dryWetMix = mix; }
    bool pingPongMode() const noexcept { return pingPong; }

    // Two channels in, two out (0 left, 1 right); the buffers may be the same.
    void render(int sampleCount, const float* const* in, float* const* out) noexcept;

    float feedback = 0;
    float dryWetMix = 0.5f;
    bool pingPong = false;
    AdjustableDelayLine left;
    AdjustableDelayLine right;
};

}  // namespace tessaly::VaskCore
