#pragma once
// A description of one MIDI endpoint (names, model, maker, image, driver, unique ID, reference)
// that can be stored as JSON under fixed keys.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/midi/MIDIServices.h"

namespace tessaly {

struct EndpointInfo {
    std::string name;
    std::string displayName;
    std::string model;
    std::string manufacturer;
    std::string image;
    std::string driverOwner;
    platform::MIDIUniqueID midiUniqueID = 0;
    platform::MIDIEndpointRef midiEndpointRef = 0;
    std::optional<platform::MIDIPortRef> midiPortRef;

    // The keys "name" … "midiEndpointRef" always, "midiPortRef" only when present.
    std::string encode() const;
    // Throws nlohmann::json's error for text that is not JSON or a required key that is missing
    // or of the wrong type; other keys are ignored.
    static EndpointInfo decode(const std::string& json);

    // Over every field but the endpoint reference.
    size_t hashValue() const;
    // Equal when the hash values are: every field but the endpoint reference.
    bool operator==(const EndpointInfo& other) const { return hashValue() == other.hashValue(); }
};

void to_json(nlohmann::json& j, const EndpointInfo& info);
void from_json(const nlohmann::json& j, EndpointInfo& info);

// The record of a platform endpoint; properties it lacks read as empty text and ID 0.
EndpointInfo makeEndpointInfo(platform::MIDIEndpointRef endpoint);

}  // namespace tessaly

template <>
struct std::hash<tessaly::EndpointInfo> {
    size_t operator()(const tessaly::EndpointInfo& info) const { return info.hashValue(); }
};
