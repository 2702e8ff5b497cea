#pragma once
// Closed ranges, the taper mapping between a range and 0...1, and four-character codes: the one
// home of each for every layer (the layers give them their own names where they need to).
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::dsp {

// lower...upper; lower <= upper is expected and not checked.
template <typename T>
struct ClosedRange {
    T lower{};
    T upper{};
    bool operator==(const ClosedRange&) const = default;
};

// x in the range to 0...1: pow((x - lower) / (upper - lower), 1 / taper). Nothing is clamped.
template <std::floating_point T>
T normalized(T x, ClosedRange<T> from, T taper) {
    return std::pow((x - from.lower) / (from.upper - from.lower), T(1) / taper);
}

// x in 0...1 to the range: (upper - lower) * pow(x, taper) + lower, a separate multiply and add.
template <std::floating_point T>
T denormalized(T x, ClosedRange<T> to, T taper) {
    T scaled = (to.upper - to.lower) * std::pow(x, taper);
    return scaled + to.lower;
}

// The first four bytes, the first in the most significant position ("aumu" is 0x61756D75).
// Callers check the length with their own rule first.
constexpr uint32_t packFourCharCode(std::string_view code) {
    uint32_t result = 0;
    for (size_t i = 0; i < 4 && i < code.size(); ++i) result = (result << 8) | uint8_t(code[i]);
    return result;
}

// Which texts make a four-character code: exactly four bytes of any value, or exactly four
// printable ASCII characters (0x20 to 0x7E).
enum class FourCharText { anyBytes, printableASCII };

// The packed code of a text the rule accepts, otherwise nothing: each layer answers a refusal its
// own way.
constexpr std::optional<uint32_t> checkedFourCharCode(std::string_view text, FourCharText rule) {
    if (text.size() != 4) return std::nullopt;
    if (rule == FourCharText::printableASCII)
        for (char c : text)
            if (c < 0x20 || c > 0x7E) return std::nullopt;
    return packFourCharCode(text);
}

}  // namespace platform::dsp
