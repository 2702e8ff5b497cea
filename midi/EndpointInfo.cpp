/*
 * Converts endpoint descriptions to and from JSON, hashes them and fills them from platform
 * properties. nlohmann::json finds to_json and from_json by argument-dependent lookup, which is
 * how decode reaches from_json through get. encode builds its own ordered object rather than using
 * to_json, so a new field has to be added in both, as well as in from_json and hashValue.
 */
#include "midi/EndpointInfo.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tessaly {

void to_json(nlohmann::json& j, const EndpointInfo& i) {
    j = nlohmann::json::object();
    j["name"] = i.name;
    j["displayName"] = i.displayName;
    j["model"] = i.model;
    j["manufacturer"] = i.manufacturer;
    j["image"] = i.image;
    j["driverOwner"] = i.driverOwner;
    j["midiUniqueID"] = i.midiUniqueID;
    j["midiEndpointRef"] = i.midiEndpointRef;
    if (i.midiPortRef) j["midiPortRef"] = *i.midiPortRef;
}

namespace {
// Integers must be integers that fit the field; anything else is a type error.
template <typename T>
T integer(const nlohmann::json& j, const char* key) {
    const auto& v = j.at(key);
    // Without this check get would quietly convert a value such as 7.5 to 7.
    if (!v.is_number_integer()) throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + v.type_name(), &v);
    // Unsigned values are compared as uint64_t, since a large one would turn negative as int64_t.
    // For int32_t, 3000000000 is above 2147483647 and throws; for uint32_t it fits.
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<T>::max()))
            throw nlohmann::json::out_of_range::create(406, std::string("number out of range for ") + key, &v);
        return T(u);
    }
    auto s = v.get<int64_t>();
    // Catches negatives for unsigned fields: -1 is below the uint32_t minimum of 0. The casts to
    // int64_t are exact for the 32-bit types used here.
    if (s < int64_t(std::numeric_limits<T>::min()) || s > int64_t(std::numeric_limits<T>::max()))
        throw nlohmann::json::out_of_range::create(406, std::string("number out of range for ") + key, &v);
    return T(s);
}
}  // namespace

// Fields are assigned one by one, so an error part way leaves i partly filled. decode does not
// expose this, as it returns a value only on success.
void from_json(const nlohmann::json& j, EndpointInfo& i) {
    i.name = j.at("name").get<std::string>();
    i.displayName = j.at("displayName").get<std::string>();
    i.model = j.at("model").get<std::string>();
    i.manufacturer = j.at("manufacturer").get<std::string>();
    i.image = j.at("image").get<std::string>();
    i.driverOwner = j.at("driverOwner").get<std::string>();
    i.midiUniqueID = integer<int32_t>(j, "midiUniqueID");
    i.midiEndpointRef = integer<uint32_t>(j, "midiEndpointRef");
    // A missing key and an explicit null both mean no port; the reset also clears a port that i
    // held before.
    if (j.contains("midiPortRef") && !j.at("midiPortRef").is_null())
        i.midiPortRef = integer<uint32_t>(j, "midiPortRef");
    else
        i.midiPortRef.reset();
}

std::string EndpointInfo::encode() const {
    // Written in field order.
    nlohmann::ordered_json j;
    j["name"] = name;
    j["displayName"] = displayName;
    j["model"] = model;
    j["manufacturer"] = manufacturer;
    j["image"] = image;
    j["driverOwner"] = driverOwner;
    j["midiUniqueID"] = midiUniqueID;
    j["midiEndpointRef"] = midiEndpointRef;
    if (midiPortRef) j["midiPortRef"] = *midiPortRef;
    // dump throws if a string is not valid UTF-8.
    return j.dump();
}

EndpointInfo EndpointInfo::decode(const std::string& text) {
    return nlohmann::json::parse(text).get<EndpointInfo>();
}

// operator== compares this value, so a field left out here is ignored by equality as well.
size_t EndpointInfo::hashValue() const {
    // FNV-1a over the fields in order; each string ends with a 0xFF separator so that moving
    // text from one field to the next changes the value.
    uint64_t h = 1469598103934665603ull;
    auto feed = [&](const void* data, size_t n) {
        auto* p = static_cast<const uint8_t*>(data);
        for (size_t k = 0; k < n; ++k) {
            h ^= p[k];
            h *= 1099511628211ull;
        }
    };
    const uint8_t separator = 0xFF;
    for (const std::string* s : {&name, &displayName, &model, &manufacturer, &image, &driverOwner}) {
        feed(s->data(), s->size());
        // "ab", "c" feeds ab FF c FF, while "a", "bc" feeds a FF bc FF.
        feed(&separator, 1);
    }
    // Integers are fed as they lie in memory, so the value depends on the machine's byte order.
    feed(&midiUniqueID, sizeof midiUniqueID);
    // Keeps an absent port distinct from a port whose reference is 0.
    uint8_t marker = midiPortRef ? 1 : 0;
    feed(&marker, 1);
    if (midiPortRef) feed(&*midiPortRef, sizeof(*midiPortRef));
    return size_t(h);
}

EndpointInfo makeEndpointInfo(platform::MIDIEndpointRef endpoint) {
    EndpointInfo info;
    auto text = [&](const char* property) {
        std::string value;
        if (platform::MIDIObjectGetStringProperty(endpoint, property, &value) != platform::noErr) return std::string();
        return value;
    };
    info.name = text(platform::kMIDIPropertyName);
    info.displayName = text(platform::kMIDIPropertyDisplayName);
    info.model = text(platform::kMIDIPropertyModel);
    info.manufacturer = text(platform::kMIDIPropertyManufacturer);
    info.image = text(platform::kMIDIPropertyImage);
    info.driverOwner = text(platform::kMIDIPropertyDriverOwner);
    int32_t id = 0;
    // Set back to 0 on failure, whatever the call may have written. midiPortRef stays empty,
    // because an endpoint alone names no port.
    if (platform::MIDIObjectGetIntegerProperty(endpoint, platform::kMIDIPropertyUniqueID, &id) != platform::noErr) id = 0;
    info.midiUniqueID = id;
    info.midiEndpointRef = endpoint;
    return info;
}

}  // namespace tessaly
