#pragma once
// One MIDI message as every MIDI path of the framework passes it around.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dsp/Constants.h"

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

// The framework's names for the MIDI numbers every MIDI path shares.
namespace midi {
using platform::dsp::midi::kAllNotesOffController;
using platform::dsp::midi::kAllSoundOffController;
using platform::dsp::midi::kControlChange;
using platform::dsp::midi::kNoteOff;
using platform::dsp::midi::kNoteOn;
using platform::dsp::midi::kResetAllControllersController;
using platform::dsp::midi::kSustainController;
}  // namespace midi

}  // namespace tessaly
