// The 61 parameter records: what hosts, presets and MIDI-learn mappings store must not move.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "instrument/ParameterTable.h"

namespace {

using namespace oxal;

// One expected record, matched by index against makeParameterRecords(), so a row's position in
// kExpected counts as much as its contents. Apart from the default value, the fields are compared
// exactly.
struct ExpectedRow {
    uint64_t address;
    const char* identifier;
    const char* name;
    // Range and taper are compared with EXPECT_EQ, so a literal here has to round to the same
    // float as the one in the instrument's table. Both range ends are in real units; the published
    // parameter runs from 0 to 1 instead.
    float lower, upper, taper;
    // The defaults in the table fit lower + (upper - lower) * position ^ taper. For oxalSpeed,
    // 0.01 + 9.99 * 0.5^3 = 1.25875, the halfway position. For autopanRate, 0.01 + 6.99 * 0.3^2 =
    // 0.6391. Changing a range or a taper therefore shifts the default that belongs to the same
    // position.
    float defaultValue;  // real units
    // True for the on/off switches and the two semitone rows, false for the continuous values.
    bool rounded;
};

// In list order (legato before glide, the layer filters after both layer blocks).
const std::vector<ExpectedRow> kExpected = {
    {0, "masterVolume", "Master Volume", 0, 4, 1, 2, false},
    {1, "limiterAmount", "Limiter", 0, 0.15f, 1, 0.075f, false},
    {2, "layerMix", "Layer Mix", 0, 1, 1, 0.5f, false},
    {3, "oxalEnable", "Oxal Enable", 0, 1, 1, 0, true},
    {4, "oxalDepth", "Oxal Depth", 0, 0.5f, 1, 0.25f, false},
    {5, "oxalSpeed", "Oxal Speed", 0.01f, 10, 3, 1.25875f, false},
    {6, "oxalNoise", "Oxal Noise", 0, 0.5f, 2, 0, false},
    {10, "autopanDepth", "Auto-Pan Depth", 0, 1, 1, 0, false},
    {11, "autopanRate", "Auto-Pan Rate", 0.01f, 7, 2, 0.6391f, false},
    {12, "tremoloDepth", "Tremolo Depth", 0, 1, 1, 0, false},
    {13, "tremoloRate", "Tremolo Rate", 0.01f, 7, 2, 0.6391f, false},
    {20, "monoEnable", "Monophonic Enable", 0, 1, 1, 0, true},
    {22, "legatoEnable", "Legato Enable", 0, 1, 1, 0, true},
    {21, "glideRate", "Glide Rate", 0, 3, 2, 0, false},
    {30, "reverbEnable", "Reverb Enable", 0, 1, 1, 0, true},
    {31, "reverbSize", "Reverb Size", 0.5f, 0.999f, 1, 0.7495f, false},
    {32, "reverbLocut", "Reverb Lo Cut", 0, 1, 1, 0, false},
    {33, "reverbMix", "Reverb Mix", 0, 1, 1, 0.5f, false},
    {40, "vintageEnable", "Vintage Enable", 0, 1, 1, 0, true},
    {41, "vintageLofi", "Vintage Lo-Fi", 0, 4, 3, 0.004f, false},
    {101, "layer1Volume", "Layer 1 Volume", 0, 1, 1, 1, false},
    {102, "layer1Semitone", "Layer 1 Semitone", -12, 12, 1, 0, true},
    {103, "layer1Detune", "Layer 1 Detune", -1, 1, 1, 0, false},
    {104, "layer1Pan", "Layer 1 Pan", -1, 1, 1, 0, false},
    {107, "layer1AttackDuration", "Layer 1 Attack", 0.01f, 7, 1, 0.01f, false},
    {108, "layer1DecayDuration", "Layer 1 Decay", 0.01f, 7, 1, 3.505f, false},
    {109, "layer1SustainLevel", "Layer 1 Sustain", 0, 1, 1, 1, false},
    {110, "layer1ReleaseDuration", "Layer 1 Release", 0.01f, 7, 1, 0.709f, false},
    {201, "layer2Volume", "Layer 2 Volume", 0, 1, 1, 1, false},
    {202, "layer2Semitone", "Layer 2 Semitone", -12, 12, 1, 0, true},
    {203, "layer2Detune", "Layer 2 Detune", -1, 1, 1, 0, false},
    {204, "layer2Pan", "Layer 2 Pan", -1, 1, 1, 0, false},
    {207, "layer2AttackDuration", "Layer 2 Attack", 0.01f, 7, 1, 0.01f, false},
    {208, "layer2DecayDuration", "Layer 2 Decay", 0.01f, 7, 1, 3.505f, false},
    {209, "layer2SustainLevel", "Layer 2 Sustain Level", 0, 1, 1, 1, false},
    {210, "layer2ReleaseDuration", "Layer 2 Release", 0.01f, 7, 1, 0.709f, false},
    {105, "layer1FilterCutoff", "Layer 1 Filter Cutoff", 60, 22050, 3, 22050, false},
    {106, "layer1FilterResonance", "Layer 1 Filter Rez", 0.1f, 1.9f, 1, 1, false},
    {205, "layer2FilterCutoff", "Layer 2 Filter Cutoff", 60, 22050, 3, 22050, false},
    {206, "layer2FilterResonance", "Layer 2 Filter Rez", 0.1f, 1.9f, 1, 1, false},
    {300, "layerFilterLinkEnable", "Layer Filter Link", 0, 1, 1, 0, true},
    {50, "phaserEnable", "Phaser Enable", 0, 1, 1, 0, true},
    {51, "phaserSpeed", "Phaser Speed", 30, 200, 1, 115, false},
    {52, "phaserFeedback", "Phaser Feedback", 0, 0.8f, 1, 0.4f, false},
    {53, "phaserNotch", "Phaser Notch", 1.1f, 2, 1, 1.55f, false},
    {60, "delayEnable", "Delay Enable", 0, 1, 1, 0, true},
    {61, "delayTime", "Delay Time", 0, 1, 1, 0.3f, false},
    {62, "delayFeedback", "Delay Feedback", 0, 1, 1, 0.5f, false},
    {63, "delayMix", "Delay Mix", 0, 1, 1, 0.5f, false},
    {64, "delayTempoSync", "Delay Tempo Sync enable", 0, 1, 1, 0, true},
    {70, "heatEnable", "Heat Enable", 0, 1, 1, 0, true},
    {71, "heatFire", "Heat Fire", 0, 20, 1, 10, false},
    {80, "harmonicFilterEnable", "Harmonic Filter Enable", 0, 1, 1, 0, true},
    {81, "harmonicFilterCutoff", "Harmonic Filter Cutoff", 0, 30, 1, 0, false},
    {82, "harmonicFilterResonance", "Harmonic Filter Rez", 0, 20, 1, 10, false},
    {83, "harmonicFilterStrength", "Harmonic Filter Strength", 0, 25, 1, 12.5f, false},
    {84, "harmonicFilterKeyTrack", "Harmonic Filter Key Tracking", 0, 2, 1, 1, false},
    {85, "harmonicFilterAttackDuration", "Harmonic Filter Attack", 0.01f, 3, 1, 0.01f, false},
    {86, "harmonicFilterDecayDuration", "Harmonic Filter Decay", 0.01f, 3, 1, 1.505f, false},
    {87, "harmonicFilterSustainLevel", "Harmonic Filter Sustain", 0, 1, 1, 0.5f, false},
    {88, "harmonicFilterReleaseDuration", "Harmonic Filter Release", 0.01f, 8, 1, 0.809f, false},
};

// Walks the built records and the expected rows side by side, then checks lookup by address in
// both directions: assigned addresses find their row, and addresses in the gaps find none.
TEST(ParameterTable, SixtyOneRecordsInListOrderWithTheirRangesAndDefaults) {
    const auto records = makeParameterRecords();
    // Both sizes are asserted before the loop, since it indexes kExpected and kParameterRows with
    // the records' index.
    ASSERT_EQ(records.size(), 61u);
    ASSERT_EQ(kExpected.size(), 61u);
    // Collected from the expected rows. As each record is also compared with its row, 61 distinct
    // entries here mean 61 distinct entries in the records too.
    std::set<uint64_t> addresses;
    std::set<std::string> identifiers;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        const auto& e = kExpected[i];
        // Adds the identifier to a failure message, which would otherwise show nothing but the
        // differing numbers.
        SCOPED_TRACE(e.identifier);
        EXPECT_EQ(r.address(), e.address);
        EXPECT_EQ(r.identifier(), e.identifier);
        EXPECT_EQ(r.name(), e.name);
        EXPECT_EQ(r.range().lower, e.lower);
        EXPECT_EQ(r.range().upper, e.upper);
        EXPECT_EQ(r.taper(), e.taper);
        // The tolerance is relative above 1 and absolute below it: 22050 may be off by 2.205,
        // 0.004 by 0.0001. This leaves room for a default that is computed through the taper.
        EXPECT_NEAR(r.defaultValue(), e.defaultValue, 1e-4f * std::max(1.0f, std::fabs(e.defaultValue)));
        EXPECT_EQ(r.rounded(), e.rounded);
        // Reversal and skew have no column in ExpectedRow because they are the same for all 61
        // records. A record that needs another value needs a new column as well.
        EXPECT_FALSE(r.reversed());
        EXPECT_EQ(r.skew(), 0.5f);
        // The published parameter is always 0...1.
        EXPECT_EQ(r.parameter()->minValue(), 0.0f);
        EXPECT_EQ(r.parameter()->maxValue(), 1.0f);
        // The host-facing parameter must carry the record's own address, since a stored mapping
        // can find it by that number alone.
        EXPECT_EQ(r.parameter()->address(), e.address);
        // The table row and the enumeration agree with the position.
        EXPECT_EQ(size_t(kParameterRows[i].param), i);
        // Fatal on null because the next check dereferences the result.
        ASSERT_NE(rowForAddress(e.address), nullptr);
        EXPECT_EQ(rowForAddress(e.address)->identifier, e.identifier);
        addresses.insert(e.address);
        identifiers.insert(e.identifier);
    }
    // A duplicate would collapse in the set and make it smaller than 61.
    EXPECT_EQ(addresses.size(), 61u);
    EXPECT_EQ(identifiers.size(), 61u);
    // These addresses border the assigned groups, such as 7 and 9 between 6 and 10, or 100 and 111
    // around layer 1's 101 to 110. The lookup must match exactly and not settle on a neighbour. A
    // new parameter that takes one of these numbers has to be removed from this list.
    for (uint64_t unassigned : {7u, 9u, 14u, 19u, 23u, 29u, 100u, 111u, 200u, 211u, 299u, 301u})
        EXPECT_EQ(rowForAddress(unassigned), nullptr) << unassigned;
}

// The comparison is strict: exactly 0.5 still counts as off, and so does a value below the range.
TEST(ParameterTable, SwitchesAreOnOnlyAboveOneHalf) {
    struct Case {
        float value;
        bool on;
    };
    // The first element names Case because the braced list takes its element type from it; the
    // others then convert to that type.
    for (const Case c : {Case{0, false}, {0.5f, false}, {0.51f, true}, {1, true}, {-1, false}})
        EXPECT_EQ(isOn(c.value), c.on) << c.value;
}

}  // namespace
