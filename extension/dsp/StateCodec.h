#pragma once
// The instrument's full state as the plug-in stores it: one XML property list. Bytes read back
// come from outside (a host's session file, the UI), so the reader caps their size, accepts only
// a dictionary and drops or clamps values the instrument could not hold: a state of another
// version or a damaged one applies in part or not at all, never with a NaN or an out-of-range value.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"

namespace oxal::lv2 {

// Largest state text accepted.
inline constexpr size_t kMaximumStateBytes = size_t(1) << 20;

// XML text of the dictionary; empty when it cannot be written.
std::string encodeState(const platform::PlistDictionary& state);

// The dictionary to hand the unit, or none for bytes that are no state (too long, not a property
// list, not a dictionary). A trailing NUL is allowed. "stateDictionary" keeps the values of
// known parameters (finite, clamped to what each stores: real units for whole-number
// parameters, 0...1 otherwise); "parameters" keeps finite values clamped to 0...1.
// `why`, when given, gets the reason a state is refused.
std::optional<platform::PlistDictionary> decodeState(const void* bytes, size_t size, std::string* why = nullptr);

}  // namespace oxal::lv2
