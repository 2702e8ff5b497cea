#pragma once
// One MIDI message as every MIDI path of the framework passes it around.
#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly {

struct MIDIEvent {
    // The message bytes, status byte first.
    std::vector<uint8_t> data{};
    // Position in quarter-note beats (set when read from a file).
    std::optional<double> positionInBeats{};
    // Sample offset inside a render buffer; set by callers.
    std::optional<uint64_t> offset{};
    // Host time of the message.
    std::optional<uint64_t> timeStamp{};

    bool operator==(const MIDIEvent&) const = default;
};

// Status bytes and controller numbers every MIDI path of the framework shares.
namespace midi {
inline constexpr uint8_t kNoteOff = 0x80;
inline constexpr uint8_t kNoteOn = 0x90;
inline constexpr uint8_t kControlChange = 0xB0;
inline constexpr uint8_t kSustainController = 64;
inline constexpr uint8_t kAllSoundOffController = 120;
inline constexpr uint8_t kResetAllControllersController = 121;
inline constexpr uint8_t kAllNotesOffController = 123;
}  // namespace midi

}  // namespace tessaly
