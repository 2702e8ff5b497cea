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

}  // namespace tessaly
