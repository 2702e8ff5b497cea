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

// MIDI status bytes (channel 0; add the channel) and controller numbers, for every layer that
// reads or writes MIDI bytes.
namespace midi {
inline constexpr uint8_t kNoteOff = 0x80;
inline constexpr uint8_t kNoteOn = 0x90;
inline constexpr uint8_t kControlChange = 0xB0;
inline constexpr uint8_t kSustainController = 64;
inline constexpr uint8_t kAllSoundOffController = 120;
inline constexpr uint8_t kResetAllControllersController = 121;
inline constexpr uint8_t kAllNotesOffController = 123;
}  // namespace midi

}  // namespace platform::dsp
