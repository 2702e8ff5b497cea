#pragma once
// Writes sampler instrument documents (XML property lists in the sampler's preset layout) that
// map sample files to key zones, one layer per zone, from fixed text fragments. Names and paths
// are escaped; the file is replaced atomically and the outcome reported.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace tessaly {

enum class SampleTriggerMode { Hold, Trigger, Loop, Repeat };
std::string rawValue(SampleTriggerMode mode);
std::optional<SampleTriggerMode> sampleTriggerMode(const std::string& raw);

class PresetBuilder {
public:
    enum class Status {
        written,
        unreadableFileName,    // a "filename" that is not text
        missingSampleNumber,   // an earlier zone of the same file lost its number
        missingFileName,
        missingEnvelope,       // attack or release absent: nothing written
        writeFailed,
        nonFiniteEnvelope,     // attack or release not a finite number: nothing written
    };

    // Zone descriptions: "filename" (text), "rootnote", "startnote", "endnote" (numbers 0...255),
    // "triggerMode" (text). The caller's dictionaries are not changed.
    static Status createAUPreset(const std::vector<platform::PlistDictionary>& zones, const std::string& path,
                                 const std::string& instrumentName, std::optional<double> attack,
                                 std::optional<double> release);
    // The whole document; the texts are inserted as given (already indented and terminated),
    // the name escaped. Empty layers give one default layer built from the other texts.
    static std::string buildInstrument(const std::string& name, const std::string& connections,
                                       const std::string& envelopes, const std::string& filter,
                                       const std::string& lfos, const std::string& zones,
                                       const std::string& filerefs, const std::string& layers);
    static platform::PlistDictionary generateDictionary(int rootNote, const std::string& filename, int startNote,
                                                        int endNote);
};

// Text with &, <, >, " and ' written as XML entities.
std::string escapeXML(const std::string& text);
// The shortest text that reads back as the same double, with ".0" on whole numbers.
std::string plistReal(double value);

}  // namespace tessaly
