#pragma once
// Text descriptions of values as the framework prints them in log lines:
// whole floating-point numbers keep one decimal ("44100.0"), others the shortest
// text that reads back to the same value; absent values print "nil".
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaly {

std::string describe(double value);
std::string describe(float value);
std::string describe(bool value);
inline std::string describe(const std::string& value) { return value; }
inline std::string describe(std::string_view value) { return std::string(value); }
inline std::string describe(const char* value) { return value ? std::string(value) : std::string("nil"); }
inline std::string describe(std::nullptr_t) { return "nil"; }
inline std::string describe(std::nullopt_t) { return "nil"; }

template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string describe(T value) {
    return std::to_string(value);
}
inline std::string describe(char value) { return std::string(1, value); }

template <typename T>
    requires requires(const T& t) {
        { t.description() } -> std::convertible_to<std::string>;
    }
std::string describe(const T& value) {
    return value.description();
}

template <typename T>
    requires std::is_enum_v<T>
std::string describe(T value) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(value));
}

template <typename T>
std::string describe(const std::optional<T>& value) {
    return value ? describe(*value) : std::string("nil");
}

template <typename T>
std::string describe(const std::shared_ptr<T>& value) {
    return value ? describe(*value) : std::string("nil");
}

// Lists print as "[a, b]".
template <typename T>
std::string describe(const std::vector<T>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        text += describe(values[i]);
    }
    return text + "]";
}

}  // namespace tessaly
