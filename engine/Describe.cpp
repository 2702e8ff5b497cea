/*
 * Prints numbers and booleans as log text.
 */
#include "engine/Describe.h"

#include <charconv>
#include <cmath>

namespace tessaly {

namespace {
template <typename F>
std::string shortest(F value) {
    // Handled first, since "nan" and "inf" would otherwise gain ".0" below.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    // "5" becomes "5.0", while "0.25" and "1e+20" stay unchanged.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

std::string describe(double value) { return shortest(value); }
// Formatting as float keeps 0.1f as "0.1".
std::string describe(float value) { return shortest(value); }
std::string describe(bool value) { return value ? "true" : "false"; }

}  // namespace tessaly
