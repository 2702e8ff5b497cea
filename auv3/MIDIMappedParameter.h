#pragma once
// One assignment of a MIDI controller to an audio-unit parameter, kept in the unit's full state
// under "midiMappings" as {"name", "cc", "address"} keyed by the mapping's identity text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "auv3/InstrumentParameter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UUID.h"

namespace tessaly {

inline constexpr const char* kMIDIMappingsKey = "midiMappings";

// Decoding a coded form that lacks one of the record's keys, or holds a value of the wrong kind
// or out of range.
struct MIDIMappingDecodingError : std::exception {
    enum class Kind { keyNotFound, dataCorrupted };
    MIDIMappingDecodingError(Kind kind, std::string key);
    const char* what() const noexcept override { return message.c_str(); }
    Kind kind;
    std::string key;
    std::string message;
};

struct MIDIMappedAUInstrumentParameter {
    platform::UUID uuid;
    uint64_t address = 0;
    uint8_t cc = 0;
    std::string name;

    // A new identity and the three values.
    MIDIMappedAUInstrumentParameter(std::string name, uint8_t cc, uint64_t address);
    // The parameter's name and platform address under a new identity. Controllers are 0...127:
    // a larger number gives no record.
    static std::optional<MIDIMappedAUInstrumentParameter> make(unsigned cc, const AUInstrumentParameter& parameter);
    // From the dictionary form: "cc" a whole number 0...127, "name" text and "address" a whole
    // number of 0 or more; a new identity. Nothing otherwise.
    static std::optional<MIDIMappedAUInstrumentParameter> make(const platform::PlistDictionary& dictionary);

    platform::PlistDictionary dictionary() const;

    // The list form: identity text to dictionary form (a later record with the same identity wins).
    static platform::PlistDictionary dictFromArray(const std::vector<MIDIMappedAUInstrumentParameter>& midiMappings);
    // The records of every value that is an accepted dictionary form, in the dictionary's order;
    // the keys are ignored and other values skipped.
    static std::vector<MIDIMappedAUInstrumentParameter> arrayFromDict(const platform::PlistDictionary& dict);

    // The coded form: "uuid", "address", "cc", "name", all required; decoding throws
    // MIDIMappingDecodingError.
    nlohmann::json encoded() const;
    static MIDIMappedAUInstrumentParameter decoded(const nlohmann::json& coded);

    bool operator==(const MIDIMappedAUInstrumentParameter&) const = default;

private:
    MIDIMappedAUInstrumentParameter() = default;
};

}  // namespace tessaly
