#pragma once
// The toolkit's numeric helpers for the two floating-point types: power, linear range mapping,
// rounding to decimal places and tapered normalisation. Nothing is clamped, and a degenerate
// range (lower = upper) divides by zero as the formulas do.
#include <cmath>
#include <concepts>

#include "engine/Helpers.h"

namespace corvo {

template <typename T>
concept Floater = std::same_as<T, float> || std::same_as<T, double>;

template <typename T>
using ClosedRange = tessaly::ClosedRange<T>;

// pow in the type's own precision.
template <Floater T>
T toThePower(T value, T exponent) {
    return std::pow(value, exponent);
}

// to.lower + (value - from.lower) × (to width) / (from width), the product formed first.
template <Floater T>
T transformedToRange(T value, ClosedRange<T> from, ClosedRange<T> to) {
    return (to.upper - to.lower) * (value - from.lower) / (from.upper - from.lower) + to.lower;
}

// (value × 10^places) rounded half away from zero, divided by 10^places.
template <Floater T>
T rounded(T value, int decimalPlaces) {
    const T scale = std::pow(T(10), T(decimalPlaces));
    return std::round(value * scale) / scale;
}

// ((value - lower) / (upper - lower))^(1 / taper) and lower + (upper - lower) × value^taper.
using platform::dsp::denormalized;
using platform::dsp::normalized;

}  // namespace corvo
