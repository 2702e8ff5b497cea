/*
 * Converts controller assignments between records and two stored forms, a property-list dictionary
 * and JSON. The property-list reader answers a bad entry with nothing and does not read an
 * identity, while the JSON reader throws an error naming the offending key and restores the stored
 * identity. A list of records becomes a dictionary keyed by identity text, and reading it back
 * looks at the values only.
 */
#include "auv3/MIDIMappedParameter.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tessaly {

namespace {
// A property-list number that is exactly a whole number of lower...upper.
std::optional<uint64_t> wholeNumber(const platform::PlistValue& value, uint64_t upper) {
    if (auto* i = value.get<int64_t>()) {
        // The sign is tested before the cast: -1 as uint64_t would be 2^64 - 1, which passes when
        // upper is the largest 64-bit value.
        if (*i < 0 || uint64_t(*i) > upper) return std::nullopt;
        return uint64_t(*i);
    }
    // dictionary() writes addresses above the int64_t range as reals, so a real is accepted here
    // too.
    if (auto* d = value.get<double>()) {
        // With upper 127, 64.0 passes, 64.5 differs from its floor and 128.0 is too large. For the
        // largest uint64_t, double(upper) rounds up to 2^64, so this test alone would let 2^64
        // through to a cast that is undefined for it.
        if (!std::isfinite(*d) || *d < 0 || *d != std::floor(*d) || *d > double(upper)) return std::nullopt;
        // 2^64 itself is not a 64-bit number.
        if (*d >= 18446744073709551616.0) return std::nullopt;
        return uint64_t(*d);
    }
    return std::nullopt;
}
}  // namespace

MIDIMappedAUInstrumentParameter::MIDIMappedAUInstrumentParameter(std::string name, uint8_t cc, uint64_t address)
    : address(address), cc(cc), name(std::move(name)) {}

std::optional<MIDIMappedAUInstrumentParameter> MIDIMappedAUInstrumentParameter::make(unsigned cc,
                                                                                     const AUInstrumentParameter& parameter) {
    // Tested before narrowing: 300 as uint8_t would silently become controller 44.
    if (cc > 127) return std::nullopt;
    return MIDIMappedAUInstrumentParameter(parameter.name(), uint8_t(cc), parameter.address());
}

std::optional<MIDIMappedAUInstrumentParameter> MIDIMappedAUInstrumentParameter::make(
    const platform::PlistDictionary& dictionary) {
    auto cc = dictionary.find("cc");
    auto name = dictionary.find("name");
    auto address = dictionary.find("address");
    if (cc == dictionary.end() || name == dictionary.end() || address == dictionary.end()) return std::nullopt;
    auto controller = wholeNumber(cc->second, 127);
    auto* text = name->second.get<std::string>();
    auto where = wholeNumber(address->second, std::numeric_limits<uint64_t>::max());
    if (!controller || !text || !where) return std::nullopt;
    return MIDIMappedAUInstrumentParameter(*text, uint8_t(*controller), *where);
}

platform::PlistDictionary MIDIMappedAUInstrumentParameter::dictionary() const {
    platform::PlistDictionary d;
    d["name"] = name;
    d["cc"] = int64_t(cc);
    // Addresses above the signed range keep their bits in a real (property lists hold signed integers).
    if (address <= uint64_t(std::numeric_limits<int64_t>::max()))
        d["address"] = int64_t(address);
    else
        d["address"] = double(address);
    return d;
}

platform::PlistDictionary MIDIMappedAUInstrumentParameter::dictFromArray(
    const std::vector<MIDIMappedAUInstrumentParameter>& midiMappings) {
    platform::PlistDictionary list;
    // Keying by identity keeps two records apart even when their controller, name and address are
    // equal.
    for (const auto& mapping : midiMappings) list[mapping.uuid.uuidString()] = mapping.dictionary();
    return list;
}

std::vector<MIDIMappedAUInstrumentParameter> MIDIMappedAUInstrumentParameter::arrayFromDict(
    const platform::PlistDictionary& dict) {
    std::vector<MIDIMappedAUInstrumentParameter> records;
    // A value that is no dictionary, or one that make refuses, drops only itself and the loop goes
    // on.
    for (const auto& [key, value] : dict)
        if (auto* entry = value.get<platform::PlistDictionary>())
            if (auto record = make(*entry)) records.push_back(std::move(*record));
    return records;
}

nlohmann::json MIDIMappedAUInstrumentParameter::encoded() const {
    nlohmann::json coded = nlohmann::json::object();
    coded["uuid"] = uuid.uuidString();
    // JSON numbers here can be unsigned 64-bit, so a large address needs no switch to a real as in
    // dictionary().
    coded["address"] = address;
    coded["cc"] = cc;
    coded["name"] = name;
    return coded;
}

// The message reads this->key because the parameter has been moved from by then. This depends on
// key being declared before message, since members are initialised in declaration order.
MIDIMappingDecodingError::MIDIMappingDecodingError(Kind kind, std::string key)
    : kind(kind),
      key(std::move(key)),
      message(kind == Kind::keyNotFound ? "No value associated with key \"" + this->key + "\""
                                        : "The value for key \"" + this->key + "\" is not valid") {}

MIDIMappedAUInstrumentParameter MIDIMappedAUInstrumentParameter::decoded(const nlohmann::json& coded) {
    using Kind = MIDIMappingDecodingError::Kind;
    // Presence of all four keys is settled before any value is looked at, so a missing "name" is
    // reported ahead of a malformed "uuid". Coded data that is not an object reports "uuid" as not
    // found.
    for (const char* key : {"uuid", "address", "cc", "name"})
        if (!coded.is_object() || !coded.contains(key)) throw MIDIMappingDecodingError(Kind::keyNotFound, key);
    MIDIMappedAUInstrumentParameter record;
    const auto& uuid = coded.at("uuid");
    auto identity = uuid.is_string() ? platform::UUID::fromString(uuid.get<std::string>()) : std::nullopt;
    if (!identity) throw MIDIMappingDecodingError(Kind::dataCorrupted, "uuid");
    record.uuid = *identity;
    const auto& address = coded.at("address");
    // A parsed 5 is held as unsigned, but one built in code from an int is signed, so both kinds
    // are accepted. 5.0 is a float and is refused, unlike in wholeNumber.
    if (!address.is_number_unsigned() && !(address.is_number_integer() && address.get<int64_t>() >= 0))
        throw MIDIMappingDecodingError(Kind::dataCorrupted, "address");
    record.address = address.get<uint64_t>();
    const auto& cc = coded.at("cc");
    // An unsigned value too large for int64_t, such as 2^64 - 1, reads as a negative number here
    // and fails the lower bound.
    if (!cc.is_number_integer() || cc.get<int64_t>() < 0 || cc.get<int64_t>() > 127)
        throw MIDIMappingDecodingError(Kind::dataCorrupted, "cc");
    record.cc = uint8_t(cc.get<int64_t>());
    const auto& name = coded.at("name");
    if (!name.is_string()) throw MIDIMappingDecodingError(Kind::dataCorrupted, "name");
    record.name = name.get<std::string>();
    return record;
}

}  // namespace tessaly
