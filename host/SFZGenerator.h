#pragma once
// SFZ text for a multi-sample instrument with one sample per octave: a <group> line with the
// key range and a <region> line with the sample for each octave.
#include <cstdint>
#include <optional>
#include <string>

namespace vantor {

enum class SFZLoopMode { noLoop, loop_continuous };
std::optional<SFZLoopMode> sfzLoopMode(const std::string& rawValue);
const char* rawValue(SFZLoopMode mode);

class SFZGenerator {
public:
    static std::string generateGroupLine(unsigned loKey, unsigned hiKey, unsigned pitchCenterKey);
    // Nothing (with "end points must be greater than start points" printed) unless start < end
    // and loopStart < loopEnd, whatever the loop mode. Sample paths keep "/" as written.
    static std::optional<std::string> generateRegionLine(uint64_t start, uint64_t end, SFZLoopMode loopMode,
                                                         uint64_t loopStart, uint64_t loopEnd,
                                                         const std::string& relativePath);
    // One group and region per octave, samples named preText + frequency + postText + ".wav"
    // (frequency in whole hertz with roundInts, else the shortest exact text, "55.0").
    // Nothing when a region is refused, a key falls outside 0...127 or, with roundInts, a
    // frequency has no whole-number value.
    static std::optional<std::string> generateSFZ(const std::string& preText, const std::string& postText,
                                                  float startingFreq, unsigned numOctaves, int noteShift,
                                                  uint64_t loopStart, uint64_t loopEnd, SFZLoopMode loopMode,
                                                  bool roundInts);
    // The frequency text of a sample name.
    static std::optional<std::string> frequencyText(float frequency, bool roundInts);
};

}  // namespace vantor
