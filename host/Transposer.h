#pragma once
// Moving MIDI notes from one scale to another, and beats to seconds at a tempo.
#include <cstdint>
#include <optional>
#include <vector>
#include "host/HelperExtensions.h"

namespace vantor {

class Transposer {
public:
    // Pitch classes from the root (0 = C); values may exceed 11.
    static const std::vector<uint8_t>& fullOctave();
    static const std::vector<uint8_t>& majorOctave();

    // The note moved from the original scale to the target scale; a note whose pitch class is
    // not in the original scale comes back unchanged. Nothing (with "cannot determine roots"
    // printed) when either scale is empty. The result is a MIDI note, clamped to 0...127.
    static std::optional<uint8_t> transformNoteNumber(uint8_t noteNumber, const std::vector<uint8_t>& originalOctave,
                                                      const std::vector<uint8_t>& targetOctave,
                                                      ArrayLoopMethod loopMethod);
    // Every note through transformNoteNumber, in order; nothing when the scales are refused.
    static std::optional<std::vector<uint8_t>> transformNotes(const std::vector<uint8_t>& noteNumbers,
                                                              const std::vector<uint8_t>& originalOctave,
                                                              const std::vector<uint8_t>& targetOctave,
                                                              ArrayLoopMethod loopMethod);
};

class TempoSyncable {
public:
    // Seconds of `beats` at `bpm`; nothing for a tempo that is not a positive finite number.
    static std::optional<double> getLength(double beats, double bpm);
};

}  // namespace vantor
