#pragma once
// The short texts people see for the instrument's parameter values: the building blocks and the
// text of every parameter by address. Each text is a pure function of the value it describes
// (and, for the delay time, of the delay node's own text); nothing here keeps state, so the
// functions may run on any thread but allocate and must stay off the render thread.
#include <cstdint>
#include <functional>
#include <locale>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dsp/Ranges.h"

namespace oxal {

using FloatRange = platform::dsp::ClosedRange<float>;

// MARK: building blocks

// x * 100 truncated toward zero, then "%": 0.999 gives "99%".
std::string percentText(float x);
// x * 100 truncated toward zero, "% ", then "right" or "left" unless the figure is 0:
// -0.5 gives "-50% left", 0.004 gives "0% ".
std::string panText(float x);
// At most two fraction digits (trailing zeros dropped, halves to even) with the locale's
// decimal point and digit grouping, read from its wide numpunct facet: 1.25875 gives "1.26".
std::string localeDecimalText(float x, const std::locale& locale);
// Always two decimals with a point, whatever the locale: 60 gives "60.00".
std::string fixedText(float x);
// x truncated toward zero: 57.9 gives "57".
std::string wholeText(float x);
// "On" when v is exactly 1, else "Off".
std::string onOffText(float v);
// (v - lower) / (upper - lower): the value's position within its range.
float relativePosition(float v, FloatRange range);
// x to six significant digits (beyond a billion, and non-finite, as it is). A float holds about
// seven, and the seventh is where a value that went through its parameter's taper and back
// (what the unit reports) differs from the value itself (what a control shows): 2.9999998
// gives 3, so both read "75%". Every parameter text describes its value through here.
float withoutFloatNoise(float x);

// How a layer's sound reads on the pages: "<id>: <name>".
std::string soundTitle(int64_t id, std::string_view name);

// The user's locale (from the environment), or the classic one when that cannot be had.
std::locale currentLocale();

// What a text may read besides its own value.
struct DisplayTextContext {
    // The locale of decimal texts; empty: currentLocale() at the time of each text.
    std::optional<std::locale> locale;
    // The delay node's delayTimeString; empty, or answering nothing, once the conductor is gone.
    std::function<std::optional<std::string>()> delayTimeString;
};

// MARK: parameter texts

// True for the 57 parameters with a text of their own; the semitone and detune parameters of
// both layers (and unknown addresses) keep the record's default text.
bool hasOwnDisplayText(uint64_t address);
// The addresses with a text of their own, ascending.
std::span<const uint64_t> ownDisplayTextAddresses();

// The text of the parameter at `address` for its value, range and display name; the record's
// default text for addresses without an own text. Non-finite values give a text as well.
std::string displayText(uint64_t address, float value, FloatRange range, const std::string& name,
                        const DisplayTextContext& context = {});

}  // namespace oxal
