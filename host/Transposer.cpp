/*
 * Moves notes from one scale to another by finding the note's degree in the original scale and
 * applying the difference to the same position in the target, and turns beats into seconds. The
 * root movement is kept apart from the change within the scale, so that the root can take the
 * shorter way while the scale shape is kept.
 */
#include "host/Transposer.h"

#include <algorithm>
#include <cmath>
#include "platform/foundation/Console.h"

namespace vantor {

const std::vector<uint8_t>& Transposer::fullOctave() {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<uint8_t> octave{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    return octave;
}

const std::vector<uint8_t>& Transposer::majorOctave() {
    static const std::vector<uint8_t> octave{0, 2, 4, 5, 7, 9, 11};
    return octave;
}

std::optional<uint8_t> Transposer::transformNoteNumber(uint8_t noteNumber, const std::vector<uint8_t>& originalOctave,
                                                       const std::vector<uint8_t>& targetOctave,
                                                       ArrayLoopMethod loopMethod) {
    if (originalOctave.empty() || targetOctave.empty()) {
        platform::print("cannot determine roots");
        return std::nullopt;
    }
    // Signed arithmetic throughout: scales may hold any byte, so offsets and degrees can leave
    // the byte range; the result is clamped to a note instead of wrapping.
    const size_t length = std::max(originalOctave.size(), targetOctave.size());
    // Both scales are brought to a common length so that one index can be used in both.
    const std::vector<uint8_t> original = extended(originalOctave, length, loopMethod);
    const std::vector<uint8_t> target = extended(targetOctave, length, loopMethod);
    const int rawShift = int(targetOctave[0]) - int(originalOctave[0]);
    const int degree = int(originalOctave[0]) + noteNumber % 12;
    int shift = rawShift;
    // Folds the root movement to the nearer direction: from root 0 to root 9 is 3 down, not 9 up.
    // A movement of exactly 6 either way stays.
    if (shift > 6) shift -= 12;
    if (shift < -6) shift += 12;
    int moved = noteNumber;
    for (size_t i = 0; i < length; ++i) {
        if (int(original[i]) != degree) continue;
        // rawShift is taken out here because the root movement is added back once, folded, as
        // shift. From {0, 2, 4} to {9, 11, 13}, note 64 has degree 4, offset 13 - 9 - 4 = 0 and
        // shift -3, giving 61.
        const int offset = int(target[i]) - rawShift - int(original[i]);
        moved = int(noteNumber) + offset + shift;
        // The first match wins if a degree occurs twice.
        break;
    }
    return uint8_t(std::clamp(moved, 0, 127));
}

std::optional<std::vector<uint8_t>> Transposer::transformNotes(const std::vector<uint8_t>& noteNumbers,
                                                               const std::vector<uint8_t>& originalOctave,
                                                               const std::vector<uint8_t>& targetOctave,
                                                               ArrayLoopMethod loopMethod) {
    // Checked before the loop because the dereference below relies on it: empty scales are the
    // only case in which transformNoteNumber gives nothing.
    if (originalOctave.empty() || targetOctave.empty()) {
        platform::print("cannot determine roots");
        return std::nullopt;
    }
    std::vector<uint8_t> result;
    result.reserve(noteNumbers.size());
    for (uint8_t note : noteNumbers)
        result.push_back(*transformNoteNumber(note, originalOctave, targetOctave, loopMethod));
    return result;
}

std::optional<double> TempoSyncable::getLength(double beats, double bpm) {
    if (!std::isfinite(bpm) || bpm <= 0 || !std::isfinite(beats)) return std::nullopt;
    // Four beats at 120 bpm give 60 / 120 * 4 = 2 seconds. Zero or negative beats are accepted and
    // give a zero or negative length.
    return 60.0 / bpm * beats;
}

}  // namespace vantor
