/*
 * Turns a parameter's address and value into the short text shown for it. displayText finds the
 * address in a sorted constant table; textOf strips float noise from the value and joins prefix,
 * figure and unit, and figure picks one of the public building blocks by the row's kind. Addresses
 * without a row get a plain decimal text instead. Apart from the locale and the delay node's text,
 * which arrive through the context, the result depends on the arguments alone.
 */
#include "instrument/common/DisplayTexts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/foundation/Misc.h"

namespace oxal {

namespace {

// NaN's sign carries no meaning for people.
std::string nonFiniteText(double x) {
    // Tested first because every comparison with NaN is false, so it would otherwise read "-inf".
    if (std::isnan(x)) return "nan";
    return x > 0 ? "inf" : "-inf";
}

// Fixed notation with `digits` decimals and a point, independent of any locale.
std::string fixed(double x, int digits) {
    if (!std::isfinite(x)) return nonFiniteText(x);
    // A float's whole part has at most 39 digits.
    std::array<char, 64> buffer;
    // With a sign, a point and the two decimals callers ask for at most, that makes 43 characters,
    // so the buffer suffices. to_chars writes no terminator; result.ptr marks the end.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x, std::chars_format::fixed, digits);
    return std::string(buffer.data(), result.ptr);
}

// x truncated toward zero, without a sign on zero. Float arithmetic, as the texts are defined,
// without the float noise of the last digit.
std::string truncatedText(float x) {
    // Noise goes before truncation, or a 75 that arrives as 74.99999 would read "74". Values such
    // as -0.5 truncate to -0, which equals 0 and so loses its sign on the next line.
    const float whole = std::trunc(withoutFloatNoise(x));
    if (whole == 0) return "0";
    return fixed(whole, 0);
}

// A locale's punctuation character (UTF-32 in wchar_t) in UTF-8, by the standard's own converter.
void appendUtf8(std::string& text, wchar_t wide) {
    using Converter = std::codecvt<char32_t, char8_t, std::mbstate_t>;
    const auto& converter = std::use_facet<Converter>(std::locale::classic());
    const char32_t from[1] = {static_cast<char32_t>(wide)};
    char8_t to[8];
    std::mbstate_t state{};
    const char32_t* fromNext = nullptr;
    char8_t* toNext = nullptr;
    // A character that cannot be converted adds nothing; grouped() takes the empty separator as no
    // grouping.
    if (converter.out(state, from, from + 1, fromNext, to, to + 8, toNext) != Converter::ok) return;
    text.append(reinterpret_cast<const char*>(to), size_t(toNext - to));
}

// The whole digits with the locale's group separator inserted (grouping as numpunct defines it:
// sizes from the right, the last one repeating, a size of 0 or CHAR_MAX ends grouping).
std::string grouped(const std::string& digits, const std::numpunct<wchar_t>& punct) {
    // Expects digits only, without sign or point, since every character counts as a place. With
    // sizes 3 then 2, "12345678" gets cuts at 3, 5 and 7 from the right and reads "1,23,45,678"
    // where the separator is a comma.
    const std::string grouping = punct.grouping();
    std::string separator;
    appendUtf8(separator, punct.thousands_sep());
    std::vector<size_t> cuts;  // positions, counted from the right, where a separator goes
    size_t position = 0;
    size_t index = 0;
    while (!grouping.empty() && !separator.empty()) {
        const char size = grouping[std::min(index, grouping.size() - 1)];
        if (size <= 0 || size == CHAR_MAX) break;
        position += size_t(size);
        // Reaching the full length also stops, so no separator lands before the first digit: "123"
        // in groups of 3 stays whole.
        if (position >= digits.size()) break;
        cuts.push_back(position);
        ++index;
    }
    std::string text;
    text.reserve(digits.size() + cuts.size() * separator.size());
    for (size_t i = 0; i < digits.size(); ++i) {
        const size_t fromRight = digits.size() - i;
        if (i > 0 && std::find(cuts.begin(), cuts.end(), fromRight) != cuts.end()) text += separator;
        text += digits[i];
    }
    return text;
}

// How a value becomes its figure. percent takes the value itself as a fraction of 1,
// relativePercent first places it within the parameter's range, and layerMix writes its own
// labels.
enum class Block { percent, relativePercent, pan, decimal, fixed, whole, onOff, layerMix, delayTime, harmonicCutoff };

// One parameter's wording. The unit follows the figure directly, so a unit that needs a space
// carries it, as " freq" does.
struct Row {
    uint64_t address;
    Block block;
    const char* prefix;  // nullptr: the display name and ": "
    const char* unit = "";
};

// Keep the rows ascending by address, because rowFor searches by halving. Row 51 with the name
// "Speed" and the value 120.7 gives "Speed: 120bpm".
constexpr Row kRows[] = {
    {0, Block::relativePercent, nullptr},
    {1, Block::relativePercent, nullptr},
    {2, Block::layerMix, nullptr},
    {3, Block::onOff, "VCR Effect: "},
    {4, Block::relativePercent, nullptr},
    {5, Block::decimal, nullptr},
    {6, Block::relativePercent, nullptr},
    {10, Block::percent, nullptr},
    {11, Block::decimal, nullptr},
    {12, Block::percent, nullptr},
    {13, Block::decimal, nullptr},
    {20, Block::onOff, "Mono Mode: "},
    {21, Block::relativePercent, nullptr},
    {22, Block::onOff, "Legato Mode: "},
    {30, Block::onOff, nullptr},
    {31, Block::relativePercent, nullptr},
    {32, Block::percent, nullptr},
    {33, Block::percent, nullptr},
    {40, Block::onOff, "Lo-Fi: "},
    {41, Block::relativePercent, nullptr},
    {50, Block::onOff, nullptr},
    {51, Block::whole, nullptr, "bpm"},
    {52, Block::relativePercent, nullptr},
    {53, Block::decimal, nullptr, " freq"},
    {60, Block::onOff, nullptr},
    {61, Block::delayTime, nullptr},
    {62, Block::percent, nullptr},
    {63, Block::percent, nullptr},
    {64, Block::onOff, "Tempo Sync Delay: "},
    {70, Block::onOff, "Heat is "},
    {71, Block::relativePercent, nullptr},
    {80, Block::onOff, "Harmonic Filter: "},
    {81, Block::harmonicCutoff, "Filter Cutoff: "},
    {82, Block::relativePercent, nullptr},
    {83, Block::relativePercent, "Filter Strength: "},
    {84, Block::decimal, "Filter Keytracking: "},
    {85, Block::decimal, "Filter Attack: ", "s"},
    {86, Block::decimal, "Filter Decay: ", "s"},
    {87, Block::percent, "Filter Sustain: "},
    {88, Block::decimal, "Filter Release: ", "s"},
    {101, Block::percent, nullptr},
    {104, Block::pan, nullptr},
    {105, Block::fixed, "L1 Filter Cutoff: ", "hz"},
    {106, Block::relativePercent, "L1 Filter Rez: "},
    {107, Block::decimal, nullptr, "s"},
    {108, Block::decimal, nullptr, "s"},
    {109, Block::percent, nullptr},
    {110, Block::decimal, nullptr, "s"},
    {201, Block::percent, nullptr},
    {204, Block::pan, nullptr},
    {205, Block::fixed, "L2 Filter Cutoff: ", "hz"},
    {206, Block::relativePercent, "L2 Filter Rez: "},
    {207, Block::decimal, nullptr, "s"},
    {208, Block::decimal, nullptr, "s"},
    {209, Block::percent, nullptr},
    {210, Block::decimal, nullptr, "s"},
    {300, Block::onOff, "Link Filters: "},
};

// The address column alone, index for index with kRows, so that a position found here is also the
// row's position. ownDisplayTextAddresses hands out this same array.
constexpr auto kAddresses = [] {
    std::array<uint64_t, std::size(kRows)> addresses{};
    for (size_t i = 0; i < addresses.size(); ++i) addresses[i] = kRows[i].address;
    return addresses;
}();

// A row inserted out of order stops the build rather than making lookups miss.
static_assert(std::is_sorted(kAddresses.begin(), kAddresses.end()));

// lower_bound gives the first address not below the one asked for: 7 lands on 10, and 301 on the
// end. Hence both tests before the index is used.
const Row* rowFor(uint64_t address) {
    auto found = std::lower_bound(kAddresses.begin(), kAddresses.end(), address);
    if (found == kAddresses.end() || *found != address) return nullptr;
    return &kRows[found - kAddresses.begin()];
}

std::string decimalIn(float x, const DisplayTextContext& context) {
    return localeDecimalText(x, context.locale ? *context.locale : currentLocale());
}

// Expects v with its noise already removed, as textOf does, because some cases compare it exactly.
std::string figure(const Row& row, float v, FloatRange range, const DisplayTextContext& context) {
    switch (row.block) {
        case Block::percent:
            return percentText(v);
        case Block::relativePercent:
            return percentText(relativePosition(v, range));
        case Block::pan:
            return panText(v);
        case Block::decimal:
            return decimalIn(v, context);
        case Block::fixed:
            return fixedText(v);
        case Block::whole:
            return wholeText(v);
        case Block::onOff:
            return onOffText(v);
        case Block::layerMix:
            // Mirroring with 1 - v fits a range of 0...1. Both shares are truncated, so they need
            // not add up to 100: 0.333 gives "L1: 66% / L2: 33%".
            return "L1: " + percentText(relativePosition(1 - v, range)) + " / L2: " + percentText(relativePosition(v, range));
        case Block::delayTime: {
            std::optional<std::string> nodeText;
            // The callback may be unset or may answer nothing; either way the percentage of v
            // stands in.
            if (context.delayTimeString) nodeText = context.delayTimeString();
            return nodeText ? *nodeText : percentText(v);
        }
        case Block::harmonicCutoff:
            // Only an exact zero means the note's own frequency; 0.001 still reads "0 harmonic".
            return v == 0 ? "note frequency" : decimalIn(v, context) + " harmonic";
    }
    return {};
}

std::string textOf(const Row& row, float value, FloatRange range, const std::string& name,
                   const DisplayTextContext& context) {
    // Done once here for all kinds, so that the exact tests work too: 0.9999998 becomes 1 and
    // reads "On".
    const float v = withoutFloatNoise(value);
    std::string text;
    if (row.block != Block::layerMix) text = row.prefix ? std::string(row.prefix) : name + ": ";
    return text + figure(row, v, range, context) + row.unit;
}

}  // namespace

std::string percentText(float x) { return truncatedText(x * 100) + "%"; }

std::string panText(float x) {
    // The side depends on this truncated figure as well as on x, so -0.004 reads "0% " with no
    // side. NaN gets no side either, as both comparisons with 0 fail.
    const float k = std::trunc(withoutFloatNoise(x * 100));
    std::string text = truncatedText(k) + "% ";
    if (k != 0 && x > 0) text += "right";
    if (k != 0 && x < 0) text += "left";
    return text;
}

std::string localeDecimalText(float x, const std::locale& locale) {
    if (!std::isfinite(x)) return nonFiniteText(x);
    // The two decimals guarantee a point, which stops the loop below from eating zeros of the
    // whole part: "100.00" shrinks to "100." and then to "100".
    std::string text = fixed(x, 2);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    // The sign is set aside so that grouping counts digits only.
    const bool negative = text.front() == '-';
    if (negative) text.erase(0, 1);
    if (text == "0") return text;  // no sign on a value that rounds to zero

    // The wide facet is used because a separator such as a narrow no-break space does not fit in
    // one UTF-8 char.
    const auto& punct = std::use_facet<std::numpunct<wchar_t>>(locale);
    // For a whole number this is npos, and substr then takes all the digits.
    const size_t point = text.find('.');
    std::string result = negative ? "-" : "";
    result += grouped(text.substr(0, point), punct);
    if (point != std::string::npos) {
        appendUtf8(result, punct.decimal_point());
        result += text.substr(point + 1);
    }
    return result;
}

std::string fixedText(float x) { return fixed(x, 2); }

std::string wholeText(float x) { return truncatedText(x); }

std::string onOffText(float v) { return v == 1 ? "On" : "Off"; }

// Linear, whatever the parameter's taper: 1.25875 in 0.01...10 lies at 0.125 and reads "12%", even
// if its control stands at the middle. Nothing is clamped, so a value outside the range gives a
// result outside 0...1.
float relativePosition(float v, FloatRange range) { return (v - range.lower) / (range.upper - range.lower); }

// Rounds by writing and reading back: one digit before the point and five after make six, so
// 0.1234567 becomes 1.23457e-01 and then 0.123457.
float withoutFloatNoise(float x) {
    if (!std::isfinite(x) || std::fabs(x) >= 1e9f) return x;
    std::array<char, 32> buffer;
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), double(x),
                                       std::chars_format::scientific, 5);
    // Starts as x, so a failed parse would leave the value unchanged.
    double rounded = x;
    std::from_chars(buffer.data(), written.ptr, rounded, std::chars_format::scientific);
    return float(rounded);
}

std::string soundTitle(int64_t id, std::string_view name) { return std::to_string(id) + ": " + std::string(name); }

// The static is initialised once, even with several threads asking, so a later change of the
// environment's locale is not noticed while the program runs.
std::locale currentLocale() {
    // Building the environment's locale reads its files each time; texts are made per change.
    static const std::locale environment = [] {
        try {
            return std::locale("");
        } catch (const std::runtime_error&) {
            return std::locale::classic();
        }
    }();
    return environment;
}

bool hasOwnDisplayText(uint64_t address) { return rowFor(address) != nullptr; }

// The span views a constant array, so it stays valid for the whole run.
std::span<const uint64_t> ownDisplayTextAddresses() { return kAddresses; }

std::string displayText(uint64_t address, float value, FloatRange range, const std::string& name,
                        const DisplayTextContext& context) {
    // Only table rows go through textOf; the default below formats the raw value and ignores the
    // context.
    if (const Row* row = rowFor(address)) return textOf(*row, value, range, name, context);
    // The default text of the instrument's records (AUInstrumentParameter::defaultDisplayText).
    return name + ": " + platform::decimalText(value, 3);
}

}  // namespace oxal
