/*
 * Turns saved parameter values into what the plug-in applies. One function prepares a preset on a
 * copy of its dictionary, the other reads a state into one optional port value per parameter row.
 * Both look under the same entry, and when it is absent or not a dictionary the first returns the
 * copy unchanged and the second leaves all ports unset.
 */
#include "extension/PresetState.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "extension/Protocol.h"

namespace oxal::lv2 {

using platform::PlistDictionary;

namespace {

const PlistDictionary* valuesIn(const PlistDictionary& state) {
    const auto entry = state.find(std::string(kStateValuesEntry));
    return entry == state.end() ? nullptr : entry->second.get<PlistDictionary>();
}

}  // namespace

PlistDictionary presetStateToApply(const PlistDictionary& preset) {
    PlistDictionary state = preset;
    auto entry = state.find(std::string(kStateValuesEntry));
    auto* values = entry == state.end() ? nullptr : entry->second.get<PlistDictionary>();
    if (!values) return state;
    state.erase("parameters");
    const auto& legato = kParameterRows[size_t(Param::legatoEnable)];
    const std::string legatoID(legato.identifier);
    if (values->find(legatoID) == values->end())
        (*values)[legatoID] = double(valueFromNormalised(legato, normalisedDefaultOf(legato)));
    return state;
}

std::array<std::optional<float>, kParameterCount> portValuesOfState(const PlistDictionary& state) {
    std::array<std::optional<float>, kParameterCount> ports;
    const PlistDictionary* values = valuesIn(state);
    if (!values) return ports;
    for (size_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& r = kParameterRows[i];
        const auto it = values->find(std::string(r.identifier));
        const auto number = it == values->end() ? std::nullopt : it->second.number();
        if (!number || !std::isfinite(*number)) continue;
        const float stored = float(*number);
        // The 0...1 values are clamped before they are mapped, so a stored 1.3 maps as 1.0. A
        // rounded row skips the mapping: 2.6 becomes 3, then is held to the row's range below.
        const float v = r.rounded ? std::round(stored) : valueFromNormalised(r, std::clamp(stored, 0.0f, 1.0f));
        if (std::isfinite(v)) ports[i] = std::clamp(v, r.lower, r.upper);
    }
    return ports;
}

}  // namespace oxal::lv2
