#pragma once
// What the filter, dynamics and distortion modules share: allocation of their plain records, and
// guards that keep a non-finite value out of a module's state and hold settings the recursions
// cannot take at the nearest value they can.
#include <cmath>

namespace tessaly {

// sp_<module>_create: a zero-initialised record.
template <typename Record>
int createRecord(Record** p) {
    *p = new Record{};
    return 1;
}

// sp_<module>_destroy for a record that owns nothing else.
template <typename Record>
int destroyRecord(Record** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

// v, or 0 when v is infinite or not a number (a state that would otherwise keep it for ever).
inline float finiteOrZero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// The highest frequency a bilinear-transformed section is given: just under half the rate,
// where the pre-warping tangent turns negative and the poles leave the unit circle.
inline float belowNyquist(float hz, int sampleRate) noexcept {
    const float limit = 0.49f * static_cast<float>(sampleRate);
    return hz < limit ? hz : limit;
}

// The narrowest band a filter is given, per hertz of sample rate: narrower bands put the poles
// within float steps of the unit circle.
inline constexpr float kMinimumBandwidthPerRate = 2.5e-5f;

}  // namespace tessaly
