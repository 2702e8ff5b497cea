#pragma once
// Preset and bank files of the instrument as the store keeps them, made from a real unit's state.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "instrument/OxalSynthAudioUnit.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace testsupport {

inline void writePlistFile(const std::string& path, const platform::PlistDictionary& d) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    platform::writePropertyList(platform::PlistValue(d), platform::URL(path));
}

// A preset of the instrument: its full state with the reverb mix set, named and numbered.
inline platform::PlistDictionary instrumentPreset(oxal::OxalSynth_AudioUnit& unit, int64_t number,
                                                  const std::string& name, float reverbMix) {
    std::shared_ptr<platform::AUParameter> mix;
    for (auto& p : unit.synthConductor()->parameterTree()->allParameters())
        if (p->identifier() == "reverbMix") mix = p;
    const float before = mix->value();
    mix->setValue(reverbMix);
    auto state = *unit.fullStateForDocument();
    mix->setValue(before);
    state["name"] = platform::PlistValue(name);
    state["preset-number"] = platform::PlistValue(number);
    return state;
}

// A bank file holding `presets` (each numbered by its "preset-number").
inline platform::PlistDictionary bankFile(int64_t id, const std::string& name,
                                          const std::vector<platform::PlistDictionary>& presets) {
    platform::PlistArray numbers, dicts;
    for (const auto& p : presets) {
        numbers.emplace_back(*p.at("preset-number").get<int64_t>());
        dicts.emplace_back(p);
    }
    return {{"name", platform::PlistValue(name)},
            {"id", platform::PlistValue(id)},
            {"presetNumbers", platform::PlistValue(numbers)},
            {"presetDictionaries", platform::PlistValue(dicts)}};
}

}  // namespace testsupport
