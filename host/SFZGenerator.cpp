/*
 * Writes the text of an SFZ instrument, one octave at a time, without keeping any state between
 * calls. For each octave generateSFZ works out the key range and the frequency, turns the
 * frequency into a sample name, and joins a group line and a region line. The first octave that
 * fails abandons the whole text, so a caller never gets a partial instrument.
 */
#include "host/SFZGenerator.h"

#include <charconv>
#include <cmath>
#include "platform/foundation/Console.h"

namespace vantor {

// The match is exact and case-sensitive. It accepts just the two strings that rawValue returns, so
// a mode survives a trip through text.
std::optional<SFZLoopMode> sfzLoopMode(const std::string& rawValue) {
    if (rawValue == "noLoop") return SFZLoopMode::noLoop;
    if (rawValue == "loop_continuous") return SFZLoopMode::loop_continuous;
    return std::nullopt;
}

const char* rawValue(SFZLoopMode mode) {
    return mode == SFZLoopMode::noLoop ? "noLoop" : "loop_continuous";
}

std::string SFZGenerator::generateGroupLine(unsigned loKey, unsigned hiKey, unsigned pitchCenterKey) {
    return "<group> lokey=" + std::to_string(loKey) + " hikey=" + std::to_string(hiKey) +
           " pitch_keycenter=" + std::to_string(pitchCenterKey);
}

std::optional<std::string> SFZGenerator::generateRegionLine(uint64_t start, uint64_t end, SFZLoopMode loopMode,
                                                            uint64_t loopStart, uint64_t loopEnd,
                                                            const std::string& relativePath) {
    // Both comparisons are strict, so a region or loop of zero length (start equal to end) is
    // refused too.
    if (!(start < end) || !(loopStart < loopEnd)) {
        platform::print("end points must be greater than start points");
        return std::nullopt;
    }
    std::string line = "<region> start=" + std::to_string(start) + " end=" + std::to_string(end);
    if (loopMode == SFZLoopMode::loop_continuous)
        line += " loop_mode=loop_continuous loop_start=" + std::to_string(loopStart) +
                " loop_end=" + std::to_string(loopEnd);
    // "/" stays: it is the separator every SFZ reader takes, and a "\" names another file here.
    return line + " sample=" + relativePath;
}

std::optional<std::string> SFZGenerator::frequencyText(float frequency, bool roundInts) {
    if (roundInts) {
        // 2^63 is the first float above every int64.
        if (!std::isfinite(frequency) || std::fabs(frequency) >= 9223372036854775808.0f) return std::nullopt;
        // The cast drops the fraction rather than rounding: 27.5 gives "27", while its next
        // octave, 55, gives "55".
        return std::to_string(int64_t(frequency));
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, frequency);
    if (ec != std::errc()) return std::nullopt;
    // to_chars writes no terminating zero, so the string is built from the range up to end.
    std::string text(buffer, end);
    // Text of digits and a minus sign alone has neither point nor exponent and gets ".0": "55"
    // becomes "55.0", while "27.5" and "1e+20" stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::optional<std::string> SFZGenerator::generateSFZ(const std::string& preText, const std::string& postText,
                                                     float startingFreq, unsigned numOctaves, int noteShift,
                                                     uint64_t loopStart, uint64_t loopEnd, SFZLoopMode loopMode,
                                                     bool roundInts) {
    std::string text;
    // Zero octaves skip the loop and give an empty text, not a missing one.
    for (unsigned i = 0; i < numOctaves; ++i) {
        const int64_t lo = int64_t(noteShift) + 12 * int64_t(i);
        const int64_t hi = lo + 11;
        // noteShift moves the key range but not the centre: with a shift of 3, octave 0 covers
        // keys 3 to 14 around centre 9.
        const int64_t centre = 12 * int64_t(i) + 9;
        // A negative shift already fails at octave 0. With shift 0, i = 9 ends at key 119 and
        // passes, while i = 10 would end at 131 and is refused.
        if (lo < 0 || hi > 127 || centre > 127) return std::nullopt;
        const float frequency = startingFreq * std::exp2(float(i));
        auto name = frequencyText(frequency, roundInts);
        if (!name) return std::nullopt;
        auto region = generateRegionLine(0, 1745, loopMode, loopStart, loopEnd, preText + *name + postText + ".wav");
        if (!region) return std::nullopt;
        if (i) text += "\n";
        text += generateGroupLine(unsigned(lo), unsigned(hi), unsigned(centre)) + "\n" + *region;
    }
    return text;
}

}  // namespace vantor
