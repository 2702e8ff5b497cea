#pragma once
// Typed reads of property-list values from outside: a value of the wrong kind or out of range
// gives nothing, never a wrapped or truncated number.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include "platform/foundation/PropertyList.h"

namespace vantor::plistread {

// An integer in [lowest, highest]; an integral real is accepted as the integer it holds
// (a JSON round trip may have turned one into the other). Booleans are not numbers here.
inline std::optional<int64_t> integer(const platform::PlistValue& value, int64_t lowest, int64_t highest) {
    if (auto* i = value.get<int64_t>()) {
        if (*i < lowest || *i > highest) return std::nullopt;
        return *i;
    }
    if (auto* d = value.get<double>()) {
        // 2^63 is the first double above every int64; compare before converting.
        if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < double(lowest) || *d >= 9223372036854775808.0 ||
            *d > double(highest))
            return std::nullopt;
        return int64_t(*d);
    }
    return std::nullopt;
}

inline std::optional<bool> boolean(const platform::PlistValue& value) {
    if (auto* b = value.get<bool>()) return *b;
    return std::nullopt;
}

inline std::optional<std::string> text(const platform::PlistValue& value) {
    if (auto* s = value.get<std::string>()) return *s;
    return std::nullopt;
}

inline const platform::PlistValue* find(const platform::PlistDictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace vantor::plistread
