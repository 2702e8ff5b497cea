/*
 * Turns the unit's state dictionary into property list text and turns untrusted bytes back into a
 * dictionary. Encoding only serializes, while decoding is a chain of gates (size, parse, type)
 * that each refuse with a reason, followed by a filter over the two tables of numbers. The filter
 * repairs instead of refusing, so one bad entry costs that entry and not the whole state. No state
 * is shared between calls.
 */
#include "extension/dsp/StateCodec.h"

#include <algorithm>
#include <cmath>

#include "auv3/ConductorAudioUnit.h"
#include "instrument/ParameterTable.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace oxal::lv2 {

using platform::PlistDictionary;
using platform::PlistValue;

// The serializer's exceptions end here, so a caller tests for an empty string, as readBank in the
// preset writer does.
std::string encodeState(const PlistDictionary& state) {
    try {
        const auto data = platform::PropertyListSerialization::data(PlistValue(state));
        return std::string(data.begin(), data.end());
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

const ParameterRow* rowForIdentifier(const std::string& identifier) {
    for (const auto& r : kParameterRows)
        if (r.identifier == identifier) return &r;
    return nullptr;
}

// Numbers only, finite, within [lower, upper]; anything else is left out.
void keepNumbers(PlistValue& value, const auto& rangeOf) {
    auto* dictionary = value.get<PlistDictionary>();
    if (!dictionary) return;
    // erase returns the following entry, so the iterator is advanced only when an entry is kept.
    for (auto it = dictionary->begin(); it != dictionary->end();) {
        const auto number = it->second.number();
        const auto range = rangeOf(it->first);
        if (!number || !std::isfinite(*number) || !range) {
            it = dictionary->erase(it);
            continue;
        }
        // The kept number is rewritten as a double whatever numeric type was read; in a 0...1
        // range 1.5 becomes 1.
        it->second = PlistValue(std::clamp(*number, double(range->first), double(range->second)));
        ++it;
    }
}

}  // namespace

std::optional<PlistDictionary> decodeState(const void* bytes, size_t size, std::string* why) {
    auto refuse = [why](std::string reason) -> std::optional<PlistDictionary> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    if (!bytes || size == 0) return refuse("it is empty");
    if (size > kMaximumStateBytes)
        return refuse("it holds " + std::to_string(size) + " bytes, more than the " +
                      std::to_string(kMaximumStateBytes) + " a state may");
    const char* text = static_cast<const char*>(bytes);
    // One trailing NUL is dropped after the size check, so it counts toward the limit. A lone NUL
    // leaves nothing, hence the second test for empty.
    if (text[size - 1] == '\0') --size;
    if (size == 0) return refuse("it is empty");
    PlistValue value;
    try {
        platform::PropertyListReadLimits limits;
        limits.maximumSize = kMaximumStateBytes;
        limits.maximumDepth = 16;
        value = platform::PropertyListSerialization::propertyList(text, size, nullptr, limits);
    } catch (const std::exception& error) {
        return refuse(std::string("it is no property list the instrument reads (") + error.what() + ")");
    }
    auto* dictionary = value.get<PlistDictionary>();
    if (!dictionary) return refuse("it is a property list but no dictionary");
    PlistDictionary state = std::move(*dictionary);
    using Range = std::optional<std::pair<float, float>>;
    // find adds no entry, so a table missing from the input stays missing in the result.
    if (auto it = state.find(tessaly::TY5_AUv3_Conductor_Base::stateEntryID); it != state.end())
        keepNumbers(it->second, [](const std::string& id) -> Range {
            const ParameterRow* r = rowForIdentifier(id);
            // No range makes keepNumbers erase the entry, which is how identifiers without a row
            // disappear.
            if (!r) return std::nullopt;
            return r->rounded ? std::pair{r->lower, r->upper} : std::pair{0.0f, 1.0f};
        });
    if (auto it = state.find("parameters"); it != state.end())
        keepNumbers(it->second, [](const std::string&) -> Range { return std::pair{0.0f, 1.0f}; });
    return state;
}

}  // namespace oxal::lv2
