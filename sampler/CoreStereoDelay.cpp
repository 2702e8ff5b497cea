/*
 * Delays two channels, each on its own line or, in ping-pong mode, with the lines in a ring.
 * `feedback` keeps the requested amount while the lines get it or 0 according to the mode, so
 * switching the mode back restores it.
 */
#include "sampler/CoreStereoDelay.h"

namespace tessaly::VaskCore {

void StereoDelay::init(double sampleRate, double maxDelayMs) {
    left.init(sampleRate, maxDelayMs);
    right.init(sampleRate, maxDelayMs);
    left.feedback = right.feedback = pingPong ? 0.0f : feedback;
}

void StereoDelay::deinit() {
    left.deinit();
    right.deinit();
}

void StereoDelay::clear() noexcept {
    left.clear();
    right.clear();
}

void StereoDelay::setPingPongMode(bool on) noexcept {
    pingPong = on;
    left.feedback = right.feedback = on ? 0.0f : feedback;
}

void StereoDelay::setFeedback(float f) noexcept {
    feedback = f;
    left.feedback = right.feedback = pingPong ? 0.0f : f;
}

void StereoDelay::setDelayMs(double ms) noexcept {
    left.setDelayMs(ms);
    right.setDelayMs(ms);
}

void StereoDelay::render(int sampleCount, const float* const* in, float* const* out) noexcept {
    const float m = dryWetMix;
    const bool pp = pingPong;
    for (int i = 0; i < sampleCount; ++i) {
        // Both inputs are read before an output is written, which is what allows shared buffers.
        const float inL = in[0][i];
        const float inR = in[1][i];
        float l, r;
        if (pp) {
            // right.output is still the previous frame's value here; right.push replaces it on the
            // next line. The echo thus alternates sides.
            l = left.push((inL + inR) * 0.5f + feedback * right.output);
            r = right.push(l);
        } else {
            l = left.push(inL);
            r = right.push(inR);
        }
        out[0][i] = (1.0f - m) * l + m * inL;
        out[1][i] = (1.0f - m) * r + m * inR;
    }
}

}  // namespace tessaly::VaskCore
