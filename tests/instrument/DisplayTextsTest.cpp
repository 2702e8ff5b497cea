/*
 * Checks the texts that a parameter display shows, from the number formatters up to the getter
 * installed on a parameter record. The block tests call the formatters directly, while the later
 * ones go through textAt, which looks up a name and range in the local table and passes them to
 * displayText with a context. That context carries the locale for the decimals and a function that
 * supplies the delay time's text. Expected strings are compared exactly, so a change in
 * truncation, spacing, sign or label shows up as a failure. Numbers are fed in as floats on
 * purpose: several cases sit a float step from a boundary where the text would change.
 */
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "auv3/InstrumentParameter.h"
#include "engine/Helpers.h"
#include "instrument/ParameterTable.h"
#include "instrument/common/DisplayTexts.h"
#include "nodes/toolkit/TempoSyncDelay.h"

using namespace oxal;

namespace {

// A German-style locale built from a facet, so the test needs no generated system locale.
struct CommaPunct : std::numpunct<wchar_t> {
    wchar_t do_decimal_point() const override { return L','; }
    wchar_t do_thousands_sep() const override { return L'.'; }
    // The byte is a group size with the value 3, not the character '3'. The last size repeats, so
    // 1234567 becomes 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Groups of three with a narrow no-break space, as some locales write them.
struct NarrowSpacePunct : std::numpunct<wchar_t> {
    // The separator is wide because U+202F does not fit in one char. The decimal point is not
    // overridden and stays the '.' of the base facet.
    wchar_t do_thousands_sep() const override { return L'\u202F'; }
    std::string do_grouping() const override { return "\3"; }
};

// The facet must come from new and must not be deleted by the caller: its reference count starts
// at zero, so the last locale holding it destroys it. Everything the facet does not cover comes
// from the classic locale.
std::locale withPunct(std::numpunct<wchar_t>* punct) { return std::locale(std::locale::classic(), punct); }

// The empty function means that no delay node is available, which makes the delay time fall back
// to a percentage.
DisplayTextContext classicContext() { return {std::locale::classic(), {}}; }

struct Parameter {
    uint64_t address;
    const char* name;
    // The taper is the exponent applied to the normalised value before it is scaled to the range.
    // Oxal Speed at 0.5 gives 0.01 + 9.99 * 0.5^3 = 1.25875, shown as 1.26.
    float lower, upper, taper;
};

// Display names and ranges of the parameters the cases below use, by address.
constexpr Parameter kParameters[] = {
    {0, "Master Volume", 0, 4, 1},
    {1, "Limiter", 0, 0.15f, 1},
    {2, "Layer Mix", 0, 1, 1},
    {3, "Oxal Enable", 0, 1, 1},
    {4, "Oxal Depth", 0, 0.5f, 1},
    {5, "Oxal Speed", 0.01f, 10, 3},
    {6, "Oxal Noise", 0, 0.5f, 2},
    {10, "Auto-Pan Depth", 0, 1, 1},
    {11, "Auto-Pan Rate", 0.01f, 7, 2},
    {12, "Tremolo Depth", 0, 1, 1},
    {13, "Tremolo Rate", 0.01f, 7, 2},
    {20, "Monophonic Enable", 0, 1, 1},
    {21, "Glide Rate", 0, 3, 2},
    {22, "Legato Enable", 0, 1, 1},
    {30, "Reverb Enable", 0, 1, 1},
    {31, "Reverb Size", 0.5f, 0.999f, 1},
    {32, "Reverb Lo Cut", 0, 1, 1},
    {33, "Reverb Mix", 0, 1, 1},
    {40, "Vintage Enable", 0, 1, 1},
    {41, "Vintage Lo-Fi", 0, 4, 3},
    {50, "Phaser Enable", 0, 1, 1},
    {51, "Phaser Speed", 30, 200, 1},
    {52, "Phaser Feedback", 0, 0.8f, 1},
    {53, "Phaser Notch", 1.1f, 2, 1},
    {60, "Delay Enable", 0, 1, 1},
    {61, "Delay Time", 0, 1, 1},
    {62, "Delay Feedback", 0, 1, 1},
    {63, "Delay Mix", 0, 1, 1},
    {64, "Delay Tempo Sync enable", 0, 1, 1},
    {70, "Heat Enable", 0, 1, 1},
    {71, "Heat Fire", 0, 20, 1},
    {80, "Harmonic Filter Enable", 0, 1, 1},
    {81, "Harmonic Filter Cutoff", 0, 30, 1},
    {82, "Harmonic Filter Rez", 0, 20, 1},
    {83, "Harmonic Filter Strength", 0, 25, 1},
    {84, "Harmonic Filter Key Tracking", 0, 2, 1},
    {85, "Harmonic Filter Attack", 0.01f, 3, 1},
    {86, "Harmonic Filter Decay", 0.01f, 3, 1},
    {87, "Harmonic Filter Sustain", 0, 1, 1},
    {88, "Harmonic Filter Release", 0.01f, 8, 1},
    {101, "Layer 1 Volume", 0, 1, 1},
    {102, "Layer 1 Semitone", -12, 12, 1},
    {103, "Layer 1 Detune", -1, 1, 1},
    {104, "Layer 1 Pan", -1, 1, 1},
    {105, "Layer 1 Filter Cutoff", 60, 22050, 3},
    {106, "Layer 1 Filter Rez", 0.1f, 1.9f, 1},
    {107, "Layer 1 Attack", 0.01f, 7, 1},
    {108, "Layer 1 Decay", 0.01f, 7, 1},
    {109, "Layer 1 Sustain", 0, 1, 1},
    {110, "Layer 1 Release", 0.01f, 7, 1},
    {201, "Layer 2 Volume", 0, 1, 1},
    {202, "Layer 2 Semitone", -12, 12, 1},
    {203, "Layer 2 Detune", -1, 1, 1},
    {204, "Layer 2 Pan", -1, 1, 1},
    {205, "Layer 2 Filter Cutoff", 60, 22050, 3},
    {206, "Layer 2 Filter Rez", 0.1f, 1.9f, 1},
    {207, "Layer 2 Attack", 0.01f, 7, 1},
    {208, "Layer 2 Decay", 0.01f, 7, 1},
    {209, "Layer 2 Sustain Level", 0, 1, 1},
    {210, "Layer 2 Release", 0.01f, 7, 1},
    {300, "Layer Filter Link", 0, 1, 1},
};

// A linear search is enough for a table this small. The reference stays valid because the table
// has static storage.
const Parameter& parameter(uint64_t address) {
    for (const auto& p : kParameters)
        if (p.address == address) return p;
    // A non-fatal failure is used because the fatal ASSERT macros need a function returning void.
    // The first entry is returned so that the caller still has a valid reference while the test is
    // already marked as failed.
    ADD_FAILURE() << "no parameter at address " << address;
    return kParameters[0];
}

// The taper is not passed on, so a percentage reflects the linear position in the range: Vintage
// Lo-Fi at 3 of 0...4 reads 75% although its taper is 3. The table's name appears in some texts,
// while others carry a label of their own, such as "VCR Effect" for Oxal Enable.
std::string textAt(uint64_t address, float value, const DisplayTextContext& context = classicContext()) {
    const auto& p = parameter(address);
    return displayText(address, value, {p.lower, p.upper}, p.name, context);
}

// The delay node's own text, as the conductor hands it on.
DisplayTextContext delayContext(const corvo::TempoSyncDelay& delay) {
    // The node is captured by reference, so it must outlive the context. Its text is fetched when
    // the function is called, so it reflects the control and sync state at that moment.
    return {std::locale::classic(), [&delay]() -> std::optional<std::string> { return delay.delayTimeString(); }};
}

}  // namespace

TEST(DisplayTextBlocks, TextsOfTheBuildingBlocks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string text, expected;
    };
    // Percentages are truncated toward zero, not rounded: 0.999 gives 99.9 and reads 99%. A result
    // of zero loses its minus sign, as -0.004 shows. The pan text picks its side after truncation
    // and keeps the space after the percent sign even when no side follows. A switch reads "On"
    // for exactly 1, so 0.99 and 2 both read "Off".
    const Case cases[] = {
        {percentText(0.999f), "99%"},
        {percentText(0.5f), "50%"},
        {percentText(0.29f), "29%"},  // 0.29 * 100 in float is exactly 29
        {percentText(-0.257f), "-25%"},
        {percentText(-0.004f), "0%"},
        {panText(-0.5f), "-50% left"},
        {panText(0.25f), "25% right"},
        {panText(0), "0% "},
        {panText(0.004f), "0% "},
        {panText(-0.009f), "0% "},
        {localeDecimalText(1.25875f, std::locale::classic()), "1.26"},
        {localeDecimalText(0.01f, std::locale::classic()), "0.01"},
        {localeDecimalText(3, std::locale::classic()), "3"},
        {localeDecimalText(1.505f, std::locale::classic()), "1.5"},  // the float lies below 1.505
        {localeDecimalText(0.125f, std::locale::classic()), "0.12"},  // an exact half goes to even
        {localeDecimalText(-0.001f, std::locale::classic()), "0"},
        {localeDecimalText(-2.5f, std::locale::classic()), "-2.5"},
        {fixedText(60), "60.00"},
        {fixedText(22050), "22050.00"},
        {fixedText(0.005f), "0.00"},  // the float lies below 0.005
        {wholeText(115), "115"},
        {wholeText(57.9f), "57"},
        {wholeText(-0.5f), "0"},
        {onOffText(1), "On"},
        {onOffText(0.99f), "Off"},
        {onOffText(0), "Off"},
        {onOffText(2), "Off"},
        // Non-finite values still give a text.
        {percentText(nan), "nan%"},
        {percentText(-inf), "-inf%"},
        {panText(nan), "nan% "},
        {panText(inf), "inf% right"},
        {panText(-inf), "-inf% left"},
        {localeDecimalText(nan, std::locale::classic()), "nan"},
        {localeDecimalText(-inf, std::locale::classic()), "-inf"},
        {fixedText(inf), "inf"},
        {wholeText(nan), "nan"},
        {onOffText(nan), "Off"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);

    // Values far beyond any integer still truncate to their digits; times 100 the largest float
    // overflows to infinity.
    const float largest = std::numeric_limits<float>::max();
    EXPECT_EQ(wholeText(-largest), "-340282346638528859811704183484516925440");
    EXPECT_EQ(percentText(largest), "inf%");
}

TEST(DisplayTextBlocks, TheLastDigitsFloatNoiseIsDropped) {
    // The expected results match rounding to six significant digits: 74.99999 becomes 75, 74.9 is
    // left alone and 1234567.9 becomes 1234570. Zero and very small values must come through
    // unchanged.
    const std::pair<float, float> cases[] = {
        {2.9999998f, 3}, {74.99999f, 75}, {-0.49999997f, -0.5f}, {74.9f, 74.9f},     {0.999f, 0.999f},
        {1e-20f, 1e-20f}, {0, 0},          {2e9f, 2e9f},            {1234567.9f, 1234570}};
    // Exact equality is intended, since the cleaned value has to be the very float that the
    // decimal literal gives. A tolerance would hide the noise this test is about.
    for (const auto& [x, expected] : cases) EXPECT_EQ(withoutFloatNoise(x), expected) << x;
    // NaN never equals itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(withoutFloatNoise(std::nanf(""))));
    // The noise has to go before the truncation. Times 100 this value is just below 75 and would
    // otherwise be cut to 74%.
    EXPECT_EQ(percentText(0.74999994f), "75%");
    EXPECT_EQ(panText(-0.49999997f), "-50% left");
}

// A control shows the value its port holds; the unit reports the value after the taper's round
// trip (to 0...1 and back), a few float steps away. At every whole percent of every range both
// read the same (Lo-Fi at 3.0 read 75% under its knob and 74% in the header).
TEST(DisplayTexts, AValueAndItsTaperRoundTripReadTheSame) {
    // The records are read by the same index as kParameterRows, so both must keep the same order.
    // This test runs over the real table, not the local copy above.
    const auto records = makeParameterRecords();
    size_t moved = 0;
    for (size_t i = 0; i < kParameterCount; ++i) {
        const ParameterRow& r = kParameterRows[i];
        const std::string name(r.name);
        for (int k = 0; k <= 100; ++k) {
            float v = r.lower + (r.upper - r.lower) * float(k) / 100.0f;
            // A rounded parameter holds whole numbers, so the steps in between are moved to values
            // it can really have.
            if (r.rounded) v = std::round(v);
            const float reported = records[i].valueFromNormalised(records[i].normalisedFromValue(v));
            // Counts the values that came back as a different float. Without any, the comparison
            // below would pass even if noise were never removed.
            moved += reported != v;
            EXPECT_EQ(displayText(r.address, reported, {r.lower, r.upper}, name, classicContext()),
                      displayText(r.address, v, {r.lower, r.upper}, name, classicContext()))
                << r.identifier << " at " << v << " reported as " << reported;
        }
    }
    EXPECT_GT(moved, 0u) << "no value moved in its round trip: the table proves nothing";
    // 2.9999998 of 4 is a position just below 0.75, which plain truncation would show as 74%.
    EXPECT_EQ(displayText(41, 2.9999998f, {0, 4}, "Vintage Lo-Fi", classicContext()), "Vintage Lo-Fi: 75%");
}

TEST(DisplayTextBlocks, DecimalsFollowTheLocaleWithItsGrouping) {
    const std::locale comma = withPunct(new CommaPunct);
    const std::locale narrow = withPunct(new NarrowSpacePunct);
    EXPECT_EQ(localeDecimalText(1.25875f, comma), "1,26");
    EXPECT_EQ(localeDecimalText(3, comma), "3");
    EXPECT_EQ(localeDecimalText(22050.5f, comma), "22.050,5");
    // All seven digits survive here, so this formatter by itself does not cut a value to the six
    // significant digits that withoutFloatNoise leaves.
    EXPECT_EQ(localeDecimalText(-1234567, comma), "-1.234.567");
    // Three digits fill a single group, so no separator may appear in front of them.
    EXPECT_EQ(localeDecimalText(999, comma), "999");
    EXPECT_EQ(localeDecimalText(22050.5f, std::locale::classic()), "22050.5");
    EXPECT_EQ(localeDecimalText(22050.5f, narrow), "22\u202F050.5");
}

TEST(DisplayTexts, EveryOwnTextAtItsDefault) {
    // The value a record reports after the reset: its normalised default n denormalised with
    // the taper in float. The layer decays' 3.505 becomes 3.5049999, which reads as 3.505 once
    // the last digit's float noise is gone: "3.51s".
    struct Case {
        uint64_t address;
        float n;
        std::string expected;
    };
    const Case cases[] = {
        {0, 0.5f, "Master Volume: 50%"},
        {1, 0.5f, "Limiter: 50%"},
        {2, 0.5f, "L1: 50% / L2: 50%"},
        {3, 0, "VCR Effect: Off"},
        {4, 0.5f, "Oxal Depth: 50%"},
        {5, 0.5f, "Oxal Speed: 1.26"},
        {6, 0, "Oxal Noise: 0%"},
        {10, 0, "Auto-Pan Depth: 0%"},
        {11, 0.3f, "Auto-Pan Rate: 0.64"},
        {12, 0, "Tremolo Depth: 0%"},
        {13, 0.3f, "Tremolo Rate: 0.64"},
        {20, 0, "Mono Mode: Off"},
        {21, 0, "Glide Rate: 0%"},
        {22, 0, "Legato Mode: Off"},
        {30, 0, "Reverb Enable: Off"},
        {31, 0.5f, "Reverb Size: 50%"},
        {32, 0, "Reverb Lo Cut: 0%"},
        {33, 0.5f, "Reverb Mix: 50%"},
        {40, 0, "Lo-Fi: Off"},
        {41, 0.1f, "Vintage Lo-Fi: 0%"},
        {50, 0, "Phaser Enable: Off"},
        {51, 0.5f, "Phaser Speed: 115bpm"},
        {52, 0.5f, "Phaser Feedback: 50%"},
        {53, 0.5f, "Phaser Notch: 1.55 freq"},
        {60, 0, "Delay Enable: Off"},
        {61, 0.3f, "Delay Time: 0.30"},
        {62, 0.5f, "Delay Feedback: 50%"},
        {63, 0.5f, "Delay Mix: 50%"},
        {64, 0, "Tempo Sync Delay: Off"},
        {70, 0, "Heat is Off"},
        {71, 0.5f, "Heat Fire: 50%"},
        {80, 0, "Harmonic Filter: Off"},
        {81, 0, "Filter Cutoff: note frequency"},
        {82, 0.5f, "Harmonic Filter Rez: 50%"},
        {83, 0.5f, "Filter Strength: 50%"},
        {84, 0.5f, "Filter Keytracking: 1"},
        {85, 0, "Filter Attack: 0.01s"},
        {86, 0.5f, "Filter Decay: 1.5s"},
        {87, 0.5f, "Filter Sustain: 50%"},
        {88, 0.1f, "Filter Release: 0.81s"},
        {101, 1, "Layer 1 Volume: 100%"},
        {104, 0.5f, "Layer 1 Pan: 0% "},
        {105, 1, "L1 Filter Cutoff: 22050.00hz"},
        {106, 0.5f, "L1 Filter Rez: 50%"},
        {107, 0, "Layer 1 Attack: 0.01s"},
        {108, 0.5f, "Layer 1 Decay: 3.51s"},
        {109, 1, "Layer 1 Sustain: 100%"},
        {110, 0.1f, "Layer 1 Release: 0.71s"},
        {201, 1, "Layer 2 Volume: 100%"},
        {204, 0.5f, "Layer 2 Pan: 0% "},
        {205, 1, "L2 Filter Cutoff: 22050.00hz"},
        {206, 0.5f, "L2 Filter Rez: 50%"},
        {207, 0, "Layer 2 Attack: 0.01s"},
        {208, 0.5f, "Layer 2 Decay: 3.51s"},
        {209, 1, "Layer 2 Sustain Level: 100%"},
        {210, 0.1f, "Layer 2 Release: 0.71s"},
        {300, 0, "Link Filters: Off"},
    };
    // Ties the table to the code: a parameter that gains or loses an own text fails here until its
    // case is added or removed. The check is fatal, so the loop does not run on a table of the
    // wrong size.
    ASSERT_EQ(ownDisplayTextAddresses().size(), std::size(cases));
    corvo::TempoSyncDelay delay(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto& p = parameter(c.address);
        // For Auto-Pan Rate, 0.3 with taper 2 gives 0.01 + 6.99 * 0.09 = 0.6391, shown as 0.64.
        // For Vintage Lo-Fi, 0.1 with taper 3 gives 4 * 0.001 = 0.004, a tenth of a percent of the
        // range, shown as 0%.
        const float value = tessaly::denormalized(c.n, {p.lower, p.upper}, p.taper);
        // The delay time's text comes from the node and not from the value passed to textAt, so
        // the node has to be set first.
        if (c.address == 61) delay.setDelayControl(value);
        EXPECT_TRUE(hasOwnDisplayText(c.address));
        EXPECT_EQ(textAt(c.address, value, delayContext(delay)), c.expected);
    }
    // The first four are the semitone and detune parameters, which use the record's default text.
    // The last two addresses are not in the local table, which is fine because only the address is
    // asked about.
    for (uint64_t address : {102, 103, 202, 203, 7, 400}) EXPECT_FALSE(hasOwnDisplayText(address)) << address;
}

TEST(DisplayTexts, EdgeCases) {
    struct Case {
        uint64_t address;
        float value;
        std::string expected;
    };
    // Reverb Size shows why the range matters: its percentage is the position between 0.5 and
    // 0.999, so the value 0.5 reads 0%. Pan uses the value itself, so -1 reads as 100% to the left
    // and not as the bottom of a range. Layer Mix splits one value into two shares, 0.25 giving
    // 75% and 25%.
    const Case cases[] = {
        {2, 0.25f, "L1: 75% / L2: 25%"},
        {2, 1, "L1: 0% / L2: 100%"},
        {2, 0, "L1: 100% / L2: 0%"},
        {104, -1, "Layer 1 Pan: -100% left"},
        {104, 0.005f, "Layer 1 Pan: 0% "},  // truncation to 0 drops the side
        {204, 0.75f, "Layer 2 Pan: 75% right"},
        {81, 0, "Filter Cutoff: note frequency"},
        {81, 2, "Filter Cutoff: 2 harmonic"},
        {81, 1.5f, "Filter Cutoff: 1.5 harmonic"},
        {51, 57.9f, "Phaser Speed: 57bpm"},
        {31, 0.999f, "Reverb Size: 100%"},
        {31, 0.5f, "Reverb Size: 0%"},
        {70, 1, "Heat is On"},
        {3, 1, "VCR Effect: On"},
        {300, 1, "Link Filters: On"},
        {105, 1000, "L1 Filter Cutoff: 1000.00hz"},
        {108, 3.505f, "Layer 1 Decay: 3.51s"},  // this float lies above 3.505
        {108, 3.5049999f, "Layer 1 Decay: 3.51s"},  // and this one below it, by float noise alone
        {31, 0.7495f, "Reverb Size: 50%"},      // a float step below the middle is the middle
        {205, 60, "L2 Filter Cutoff: 60.00hz"},
        {0, 4, "Master Volume: 100%"},
        {63, 0, "Delay Mix: 0%"},
        // Parameters without an own text show the record's default text.
        {102, 3, "Layer 1 Semitone: 3"},
        {203, -0.25f, "Layer 2 Detune: -0.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(textAt(c.address, c.value), c.expected) << c.address << " at " << c.value;
}

TEST(DisplayTexts, DelayTimeShowsTheDelayNodesText) {
    corvo::TempoSyncDelay delay(nullptr);
    struct Case {
        bool synced;
        float control;
        std::string expected;
    };
    const Case cases[] = {
        {true, 0.5f, "Delay Time: 3/16"},
        {true, 0.3f, "Delay Time: 3/32"},
        {true, 1, "Delay Time: 1"},
        {false, 0.5f, "Delay Time: 0.50"},
        {false, 0.3f, "Delay Time: 0.30"},
    };
    // One node serves every case, so both settings are written each time. Otherwise the sync state
    // of an earlier row would carry over into the unsynced ones.
    for (const auto& c : cases) {
        delay.setTempSyncEnabled(c.synced);
        delay.setDelayControl(c.control);
        EXPECT_EQ(textAt(61, c.control, delayContext(delay)), c.expected);
    }

    // Once the conductor is gone the text falls back to the value as a percentage.
    EXPECT_EQ(textAt(61, 0.3f, classicContext()), "Delay Time: 30%");
    // This context does have a function, but it returns no text. That must lead to the same
    // fallback as the empty function in classicContext.
    const DisplayTextContext gone{std::locale::classic(), [] { return std::optional<std::string>(); }};
    EXPECT_EQ(textAt(61, 0.5f, gone), "Delay Time: 50%");
}

// The cutoff keeps its point and has no group separator even at 22050, where the same locale would
// write 22.050 in a decimal text. Only the number changes with the locale; labels and units stay
// as they are.
TEST(DisplayTexts, DecimalTextsFollowTheLocaleAndFixedOnesDoNot) {
    const DisplayTextContext comma{withPunct(new CommaPunct), {}};
    EXPECT_EQ(textAt(105, 1000, comma), "L1 Filter Cutoff: 1000.00hz");
    EXPECT_EQ(textAt(205, 22050, comma), "L2 Filter Cutoff: 22050.00hz");
    EXPECT_EQ(textAt(5, 1.25875f, comma), "Oxal Speed: 1,26");
    EXPECT_EQ(textAt(81, 1.5f, comma), "Filter Cutoff: 1,5 harmonic");
    EXPECT_EQ(textAt(86, 1.505f, comma), "Filter Decay: 1,5s");
    EXPECT_EQ(textAt(53, 1.55f, comma), "Phaser Notch: 1,55 freq");
}

TEST(DisplayTexts, DecimalTextsInTheSystemsGermanLocale) {
    std::locale german;
    try {
        // The named constructor throws std::runtime_error when the system does not know the name.
        // The locale is declared outside the try block so that it can be used after it.
        german = std::locale("de_DE.UTF-8");
    } catch (const std::runtime_error&) {
        // The skip macro returns from the test, so the checks below never run with the default
        // locale.
        GTEST_SKIP() << "the system locale de_DE.UTF-8 is not installed (see `locale -a`); the comma locale "
                        "built from a facet above covers the same texts";
    }
    const DisplayTextContext system{german, {}};
    EXPECT_EQ(textAt(105, 1000, system), "L1 Filter Cutoff: 1000.00hz");
    EXPECT_EQ(textAt(5, 1.25875f, system), "Oxal Speed: 1,26");
}

// Covers each address with an own text, so a new one is included without editing the loop,
// provided that kParameters has an entry for it.
TEST(DisplayTexts, NonFiniteValuesAndAnEmptyRangeStillGiveATextOfEveryParameter) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    corvo::TempoSyncDelay delay(nullptr);
    delay.setTempSyncEnabled(true);
    for (uint64_t address : ownDisplayTextAddresses()) {
        const auto& p = parameter(address);
        for (float value : {nan, inf, -inf}) {
            // The node gets the same non-finite control, so its own text is tested along with the
            // formatting here.
            if (address == 61) delay.setDelayControl(value);
            const std::string text = textAt(address, value, delayContext(delay));
            EXPECT_FALSE(text.empty()) << address;
            // A range of one point puts every value at an undefined position.
            const std::string point = displayText(address, 1, {p.lower, p.lower}, p.name, classicContext());
            EXPECT_FALSE(point.empty()) << address;
        }
    }
    EXPECT_EQ(textAt(0, nan), "Master Volume: nan%");
    EXPECT_EQ(textAt(104, -inf), "Layer 1 Pan: -inf% left");
    EXPECT_EQ(textAt(51, inf), "Phaser Speed: infbpm");
    EXPECT_EQ(textAt(5, nan), "Oxal Speed: nan");
    EXPECT_EQ(textAt(105, nan), "L1 Filter Cutoff: nanhz");
    EXPECT_EQ(textAt(70, nan), "Heat is Off");
    // NaN is not equal to 0, so it does not take the "note frequency" wording and is formatted as
    // a harmonic number.
    EXPECT_EQ(textAt(81, nan), "Filter Cutoff: nan harmonic");
    // The node still holds the last control from the loop, which was -inf. The nan passed here
    // does not reach the text, as the synced node supplies it.
    EXPECT_EQ(textAt(61, nan, delayContext(delay)), "Delay Time: 1/32");
}

TEST(DisplayTexts, InstalledOnARecordTheGetterDescribesItsPresentValue) {
    using tessaly::AUInstrumentParameter;
    // The getters below capture this variable by reference, so one assignment changes what every
    // record reads and it has to outlive them.
    float live = 0;
    auto record = [&](uint64_t address, bool rounded) {
        const auto& p = parameter(address);
        AUInstrumentParameter r(p.name, 0, {p.lower, p.upper}, p.taper, 0.5f, rounded, false, "id", address);
        r.setGetter([&live] { return live; });
        // displayGetter returns an empty function for a parameter without an own text. It is then
        // not installed, and the record keeps its default text.
        if (auto getter = displayGetter(address, classicContext())) r.setDisplayGetter(getter);
        return r;
    };

    // A rounded switch written above 0.5 reads back as 1, so it shows "On".
    auto heat = record(70, true);
    live = 0.7f;
    EXPECT_EQ(heat.displayValue(), "Heat is On");
    live = 0.4f;
    EXPECT_EQ(heat.displayValue(), "Heat is Off");

    auto cutoff = record(105, false);
    live = 1000;
    EXPECT_EQ(cutoff.displayValue(), "L1 Filter Cutoff: 1000.00hz");

    // The tuning parameters keep the record's own text.
    EXPECT_FALSE(displayGetter(102));
    auto semitone = record(102, true);
    live = 2.6f;
    // The record rounds 2.6 to 3 before its default text is made.
    EXPECT_EQ(semitone.displayValue(), "Layer 1 Semitone: 3");
}
