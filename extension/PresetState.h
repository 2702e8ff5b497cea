#pragma once
// A preset as the plug-in applies it, shared by the UI (a preset loaded from the store), and the
// writer of the bundle's presets (a factory preset in the host's menu), so both end where the
// application's preset load ends.
#include <array>
#include <optional>

#include "instrument/common/ParameterRows.h"
#include "platform/foundation/PropertyList.h"

namespace oxal::lv2 {

// The preset's dictionary with the values of its "stateDictionary" only (a stale "parameters"
// copy in the file would otherwise win), and legato at its default unless the preset sets it
// (the application resets it per preset).
platform::PlistDictionary presetStateToApply(const platform::PlistDictionary& preset);

// What the state's "stateDictionary" sets each parameter's port to (its own units, within its
// range: whole-number parameters are stored so, the others on the 0...1 scale); none where the
// state leaves a parameter as it is.
std::array<std::optional<float>, kParameterCount> portValuesOfState(const platform::PlistDictionary& state);

}  // namespace oxal::lv2
