#pragma once
// Small guards the filter, dynamics and distortion modules share: a non-finite value never
// stays in a module's state, and settings the recursions cannot take are held at the nearest
// value they can.
#include <cmath>

namespace tessaly {

// v, or 0 when v is infinite or not a number (a state that would otherwise keep it for ever).
inline float finiteOrZero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// The highest frequency a bilinear-transformed section is given: just under half the rate,
// where the pre-warping tangent turns negative and the poles leave the unit circle.
inline float belowNyquist(float hz, int sampleRate) noexcept {
    const float limit = 0.49f * static_cast<float>(sampleRate);
    return hz < limit ? hz : limit;
}

}  // namespace tessaly
