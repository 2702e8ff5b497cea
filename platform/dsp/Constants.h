#pragma once
// Numbers the signal code shares, spelled once.
#include <cstdint>

namespace platform::dsp {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2 * kPi;
inline constexpr float kPiF = float(kPi);
inline constexpr float kTwoPiF = float(kTwoPi);

// The framework's default sample rate and the largest render call the engine and units take.
inline constexpr double kDefaultSampleRate = 44100;
inline constexpr uint32_t kMaximumFramesToRender = 4096;

}  // namespace platform::dsp
