/*
 * Checks audio effect nodes against a table of expected parameters and against the audio units
 * behind them. The table in cases() pairs each node type with its rows and a factory, and most of
 * the node tests walk it, building a node on a test source and reading values back twice: through
 * the node's own parameter objects and straight from the unit's parameter tree. Behaviour the
 * table cannot express, such as muted stages and meters, has its own tests. The reverb is tested
 * apart, because its mix is a single 0 to 1 amount and its presets step through a shared, mutable
 * list that the test must put back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/BuiltInDistortionNodes.h"
#include "engine/BuiltInDynamicsNodes.h"
#include "engine/EffectNodes.h"
#include "engine/Reverb.h"
#include "platform/units/RawAPI.h"
#include "tests/testsupport/engine/GraphTestSupport.h"
#include "tests/testsupport/DSPStress.h"

using namespace tessaly;

namespace {

// One row of a node's parameter table, in initialiser-argument order.
struct Row {
    // Lookup key for parameterNamed, so it has to match the definition's identifier exactly,
    // including odd capitals such as cutOffFrequency.
    std::string identifier;
    std::string name;
    // Key into the unit's parameter tree, independent of the row's position: Distortion's fourth
    // row has address 10.
    AUParameterAddress address;
    // Compared for exact equality, so fractional literals need the f suffix to give the same float
    // as the node's definition.
    float defaultValue, lower, upper;
    uint32_t unit;
};

using Make = std::function<std::shared_ptr<BuiltInEffectNode>(std::shared_ptr<Node>, const std::vector<float>*)>;

// The order of rows carries meaning: value i of an argument list is computed from rows[i] and
// passed as constructor argument i after the input node.
struct NodeCase {
    std::string type;
    std::vector<Row> rows;
    Make make;  // with no arguments: the defaults
};

// Builds a factory for node type T with N float arguments. A null vector selects the constructor
// with defaults; otherwise the index pack spreads the vector, so N = 2 calls T(in, (*a)[0],
// (*a)[1]). N has to equal the number of rows in the case, since the vector is filled with one
// value per row and indexed without a bounds check.
#define MAKE(T, N) \
    [](std::shared_ptr<Node> in, const std::vector<float>* a) -> std::shared_ptr<BuiltInEffectNode> { \
        if (!a) return std::make_shared<T>(in); \
        return [&]<size_t... I>(std::index_sequence<I...>) { return std::make_shared<T>(in, (*a)[I]...); }( \
            std::make_index_sequence<N>{}); \
    }

// Shared by the Compressor, DynamicsProcessor and Expander cases, the last two picking rows by
// index. Reordering or inserting rows here therefore changes those cases as well.
const std::vector<Row> compressorRows{{"threshold", "Threshold", 0, -20, -40, 20, 13},
                                      {"headRoom", "Head Room", 1, 5, 0.1f, 40, 13},
                                      {"attackTime", "Attack Time", 4, 0.001f, 0.0001f, 0.2f, 4},
                                      {"releaseTime", "Release Time", 5, 0.05f, 0.01f, 3, 4},
                                      {"masterGain", "Master Gain", 6, 0, -40, 40, 13}};

// The table is a function-local static, built on the first call from a running test. By then
// compressorRows, which it copies from, has been initialised.
const std::vector<NodeCase>& cases() {
    static const std::vector<NodeCase> all{
        {"Delay",
         {{"time", "Delay time (Seconds)", 1, 1, 0, 2, 4},
          {"feedback", "Feedback (%)", 2, 50, -100, 100, 0},
          {"lowPassCutoff", "Low Pass Cutoff Frequency", 3, 15000, 10, 22050, 8},
          {"dryWetMix", "Dry-Wet Mix", 0, 100, 0, 100, 0}},
         MAKE(Delay, 4)},
        {"BandPassFilter",
         {{"centerFrequency", "Center Frequency", 0, 5000, 20, 22050, 8},
          {"bandwidth", "Bandwidth", 1, 600, 100, 12000, 9}},
         MAKE(BandPassFilter, 2)},
        {"HighPassFilter",
         {{"cutoffFrequency", "Cutoff Frequency", 0, 6900, 10, 22050, 8}, {"resonance", "Resonance", 1, 0, -20, 40, 13}},
         MAKE(HighPassFilter, 2)},
        {"HighShelfFilter",
         {{"cutOffFrequency", "Cut Off Frequency", 0, 10000, 10000, 22050, 8}, {"gain", "Gain", 1, 0, -40, 40, 13}},
         MAKE(HighShelfFilter, 2)},
        {"LowPassFilter",
         {{"cutoffFrequency", "Cutoff Frequency", 0, 6900, 10, 22050, 8}, {"resonance", "Resonance", 1, 0, -20, 40, 13}},
         MAKE(LowPassFilter, 2)},
        {"LowShelfFilter",
         {{"cutoffFrequency", "Cutoff Frequency", 0, 80, 10, 200, 8}, {"gain", "Gain", 1, 0, -40, 40, 13}},
         MAKE(LowShelfFilter, 2)},
        {"ParametricEQ",
         {{"centerFreq", "Center Freq", 0, 2000, 20, 22050, 8},
          {"q", "Q", 1, 1, 0.1f, 20, 8},
          {"gain", "Gain", 2, 0, -20, 20, 13}},
         MAKE(ParametricEQ, 3)},
        {"Distortion",
         {{"delay", "Delay", 0, 0.1f, 0.1f, 500, 24},
          {"decay", "Decay", 1, 1, 0.1f, 50, 7},
          {"delayMix", "Delay Mix", 2, 50, 0, 100, 3},
          {"ringModFreq1", "Ring Mod Freq1", 10, 100, 0.5f, 8000, 8},
          {"ringModFreq2", "Ring Mod Freq2", 11, 100, 0.5f, 8000, 8},
          {"ringModBalance", "Ring Mod Balance", 12, 50, 0, 100, 3},
          {"ringModMix", "Ring Mod Mix", 13, 0, 0, 100, 3},
          {"decimation", "Decimation", 3, 50, 0, 100, 3},
          {"rounding", "Rounding", 4, 0, 0, 100, 3},
          {"decimationMix", "Decimation Mix", 5, 50, 0, 100, 3},
          {"linearTerm", "Linear Term", 6, 0.5f, 0, 1, 14},
          {"squaredTerm", "Squared Term", 7, 10, 0, 20, 14},
          {"cubicTerm", "Cubic Term", 8, 10, 0, 20, 14},
          {"polynomialMix", "Polynomial Mix", 9, 50, 0, 100, 3},
          {"softClipGain", "Soft Clip Gain", 14, -6, -80, 20, 13},
          {"finalMix", "Final Mix", 15, 50, 0, 100, 3}},
         MAKE(Distortion, 16)},
        {"Decimator",
         {{"decimation", "Decimation", 3, 50, 0, 100, 3},
          {"rounding", "Rounding", 4, 0, 0, 100, 3},
          {"finalMix", "Final Mix", 15, 50, 0, 100, 3}},
         MAKE(Decimator, 3)},
        {"RingModulator",
         {{"ringModFreq1", "Ring Mod Freq1", 10, 100, 0.5f, 8000, 8},
          {"ringModFreq2", "Ring Mod Freq2", 11, 100, 0.5f, 8000, 8},
          {"ringModBalance", "Ring Mod Balance", 12, 50, 0, 100, 3},
          {"finalMix", "Final Mix", 15, 50, 0, 100, 3}},
         MAKE(RingModulator, 4)},
        {"Compressor", compressorRows, MAKE(Compressor, 5)},
        {"DynamicsProcessor",
         {compressorRows[0], compressorRows[1], {"expansionRatio", "Expansion Ratio", 2, 2, 1, 50, 7},
          {"expansionThreshold", "Expansion Threshold", 3, 2, 1, 50, 13}, compressorRows[2], compressorRows[3],
          compressorRows[4]},
         MAKE(DynamicsProcessor, 7)},
        {"Expander",
         {{"expansionRatio", "Expansion Ratio", 2, 2, 1, 50, 7},
          {"expansionThreshold", "Expansion Threshold", 3, 2, 1, 50, 7}, compressorRows[2], compressorRows[3],
          compressorRows[4]},
         MAKE(Expander, 5)},
        {"PeakLimiter",
         {{"attackTime", "Attack Time", 0, 0.012f, 0.001f, 0.03f, 4},
          {"decayTime", "Decay Time", 1, 0.024f, 0.001f, 0.06f, 4},
          {"preGain", "Pre Gain", 2, 0, -40, 40, 13}},
         MAKE(PeakLimiter, 3)},
    };
    return all;
}

std::shared_ptr<Node> input() { return testsupport::source(); }

// Reads the unit directly rather than through the node, so a node that only remembers a value
// without passing it on is caught. An address missing from the tree gives NaN, which equals
// nothing, so the comparison fails instead of dereferencing null.
float unitValue(const BuiltInEffectNode& node, AUParameterAddress address) {
    auto p = node.effectAU->auAudioUnit()->parameterTree()->parameter(address);
    return p ? p->value() : std::numeric_limits<float>::quiet_NaN();
}

// Linear search by identifier; null means the node has no such parameter, so callers that
// dereference the result at once rely on the identifier being listed.
std::shared_ptr<NodeParameter> parameterNamed(const Node& node, const std::string& identifier) {
    for (auto& p : node.parameters())
        if (p->def().identifier == identifier) return p;
    return nullptr;
}

// A distinct value inside the range for argument i.
float argument(const Row& row, size_t i) { return row.lower + (row.upper - row.lower) * float(i + 1) / 23.0f; }

}  // namespace

// Builds each node with its defaults and checks three places that must agree: the definition, the
// bound parameter and the unit's tree.
TEST(EffectNodes, DefinitionsDefaultsAndConnections) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        auto in = input();
        auto node = c.make(in, nullptr);
        EXPECT_EQ(node->connections(), std::vector<std::shared_ptr<Node>>{in});
        EXPECT_EQ(node->avAudioNode(), node->effectAU);
        // Equal counts, together with finding each row by identifier below, rule out extra
        // parameters that the table does not know. A failed ASSERT leaves the whole test, so later
        // node types are then not checked.
        ASSERT_EQ(node->parameters().size(), c.rows.size());
        for (const auto& row : c.rows) {
            SCOPED_TRACE(row.identifier);
            auto p = parameterNamed(*node, row.identifier);
            ASSERT_NE(p, nullptr);
            const auto& def = p->def();
            EXPECT_EQ(def.name, row.name);
            EXPECT_EQ(def.address, row.address);
            EXPECT_EQ(def.defaultValue, row.defaultValue);
            EXPECT_EQ(def.range.lower, row.lower);
            EXPECT_EQ(def.range.upper, row.upper);
            EXPECT_EQ(uint32_t(def.unit), row.unit);
            // The same value that HelpersTest.cpp expects of AudioUnitParameterOptionsDefault.
            EXPECT_EQ(uint32_t(def.flags), 0xC2000000u);
            // Bound to the unit's own parameter at the address, holding the default.
            ASSERT_NE(p->parameter(), nullptr);
            EXPECT_EQ(p->parameter()->address(), row.address);
            EXPECT_EQ(p->value(), row.defaultValue);
            EXPECT_EQ(unitValue(*node, row.address), row.defaultValue);
        }
    }
}

TEST(EffectNodes, InitialiserArgumentsLandOnTheirAddresses) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        std::vector<float> args;
        // Argument i sits (i + 1)/23 of the way up its range, so even Distortion's sixteenth, at
        // 16/23, stays below the upper limit and is not clamped. Delay's feedback, i = 1, becomes
        // -100 + 200 * 2/23, about -82.6. Rows with equal ranges, such as the two ring modulator
        // frequencies, still get different values, so swapped arguments show up.
        for (size_t i = 0; i < c.rows.size(); ++i) args.push_back(argument(c.rows[i], i));
        auto node = c.make(input(), &args);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(c.rows[i].identifier);
            EXPECT_FLOAT_EQ(unitValue(*node, c.rows[i].address), args[i]);
            EXPECT_FLOAT_EQ(parameterNamed(*node, c.rows[i].identifier)->value(), args[i]);
        }
    }
    // The named examples: Distortion's 4th argument is ringModFreq1 at 10, the 8th decimation at 3;
    // Delay writes dryWetMix first although it is the last argument.
    Distortion distortion(input(), 1, 2, 3, 444, 5, 6, 7, 88);
    EXPECT_EQ(unitValue(distortion, 10), 444);
    EXPECT_EQ(unitValue(distortion, 3), 88);
    EXPECT_EQ(float(distortion.ringModFreq1), 444);
    // Arguments follow the row order: time, feedback, low pass cutoff, mix. The mix has address 0
    // in the unit, and the typed delayAU() view must show the same values as the node's members.
    Delay delay(input(), 0.5f, -20, 1000, 30);
    EXPECT_EQ(float(delay.dryWetMix), 30);
    EXPECT_EQ(delay.delayAU()->wetDryMix(), 30);
    EXPECT_EQ(delay.delayAU()->delayTime(), 0.5f);
    // Only four arguments are given; the fourth is the expansion threshold, which belongs at
    // address 3, and the rest keep their defaults.
    DynamicsProcessor dynamics(input(), -10, 4, 3, 9);
    EXPECT_EQ(unitValue(dynamics, 3), 9);
    EXPECT_EQ(float(dynamics.expansionThreshold), 9);
}

TEST(EffectNodes, WritesClampToTheUnitLimitsOnly) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        auto node = c.make(input(), nullptr);
        for (const auto& row : c.rows) {
            SCOPED_TRACE(row.identifier);
            auto p = parameterNamed(*node, row.identifier);
            // The limits come from the live parameter rather than from the row, so this test is
            // about clamping alone. For Delay's time, 1002 must come back as 2 and -1000 as 0.
            const float lo = p->minValue(), hi = p->maxValue();
            p->setValue(hi + 1000);
            EXPECT_EQ(p->value(), hi);
            EXPECT_EQ(unitValue(*node, row.address), hi);
            p->setValue(lo - 1000);
            EXPECT_EQ(p->value(), lo);
            EXPECT_EQ(unitValue(*node, row.address), lo);
        }
    }
    // Through the member, too.
    HighPassFilter filter(input());
    // Assigning to the member must take the same clamping path as setValue, while the arrow
    // reaches the parameter behind it to ask for its limit.
    filter.cutoffFrequency = 1e9f;
    EXPECT_EQ(float(filter.cutoffFrequency), filter.cutoffFrequency->maxValue());
}

// Non-default arguments are used so that a stop or start that reset the unit to its defaults would
// be noticed at the end.
TEST(EffectNodes, StopAndStartKeepValuesAndOnlyTouchTheBypass) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        std::vector<float> args;
        for (size_t i = 0; i < c.rows.size(); ++i) args.push_back(argument(c.rows[i], i));
        auto node = c.make(input(), &args);
        EXPECT_TRUE(node->isStarted());
        EXPECT_FALSE(node->effectAU->bypass());
        node->stop();
        EXPECT_FALSE(node->isStarted());
        EXPECT_TRUE(node->effectAU->bypass());
        node->start();
        EXPECT_TRUE(node->isStarted());
        EXPECT_FALSE(node->effectAU->bypass());
        for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_FLOAT_EQ(unitValue(*node, c.rows[i].address), args[i]);
        // Setting the flag directly differs from stop(): isStarted() turns false, but the unit's
        // bypass stays off.
        node->setIsStarted(false);
        EXPECT_FALSE(node->isStarted());
        EXPECT_FALSE(node->effectAU->bypass());
    }
}

TEST(EffectNodes, DecimatorMutesTheOtherStagesOnceAndRingModulatorDoesNot) {
    Decimator decimator(input());
    // In Distortion's rows, addresses 9, 13 and 2 are Polynomial Mix, Ring Mod Mix and Delay Mix.
    // A Decimator must hold all three at 0, although Distortion's own defaults for the first and
    // last are 50.
    EXPECT_EQ(unitValue(decimator, 9), 0);
    EXPECT_EQ(unitValue(decimator, 13), 0);
    EXPECT_EQ(unitValue(decimator, 2), 0);
    EXPECT_EQ(float(decimator.decimation), 50);
    EXPECT_EQ(float(decimator.rounding), 0);
    EXPECT_EQ(float(decimator.finalMix), 50);

    // Taken after construction, so the snapshot already contains the muted mixes.
    std::map<AUParameterAddress, float> before;
    for (auto& p : decimator.effectAU->auAudioUnit()->parameterTree()->allParameters()) before[p->address()] = p->value();
    // Writing the final mix and then cycling stop and start must leave the other parameters as
    // they were in the snapshot. Address 15 is skipped in the comparison because it is the one
    // written here, and it has to end at the last value, 100.
    decimator.finalMix = 0;
    decimator.finalMix = 100;
    decimator.stop();
    decimator.start();
    for (auto& p : decimator.effectAU->auAudioUnit()->parameterTree()->allParameters())
        if (p->address() != 15) {
            EXPECT_EQ(p->value(), before[p->address()]) << p->address();
        }
    EXPECT_EQ(unitValue(decimator, 15), 100);

    // The ring modulator leaves the unit's own mixes as a fresh unit has them.
    RingModulator ring(input());
    auto fresh = makeAppleEffect("dist");
    // These are the delay, decimation, polynomial and ring modulator mixes. They are compared with
    // an untouched unit instead of fixed numbers, since the point is that the node writes none of
    // them.
    for (AUParameterAddress address : {2, 5, 9, 13})
        EXPECT_EQ(unitValue(ring, address), fresh->auAudioUnit()->parameterTree()->parameter(address)->value());
}

TEST(EffectNodes, DynamicsDefinitionsAndMeters) {
    // Both definitions share one address yet carry different units, which is why the comparison
    // with the published unit further down makes an exception for the Expander.
    EXPECT_EQ(uint32_t(Expander::expansionThresholdDef.unit), 7u);
    EXPECT_EQ(uint32_t(DynamicsProcessor::expansionThresholdDef.unit), 13u);
    EXPECT_EQ(Expander::expansionThresholdDef.address, DynamicsProcessor::expansionThresholdDef.address);

    Compressor compressor(input());
    auto tree = compressor.effectAU->auAudioUnit()->parameterTree();
    auto all = tree->allParameters();
    // Guards the indexing of entries 7 to 9 below. The meters are found by position in
    // allParameters(), not by address or identifier.
    ASSERT_GE(all.size(), 10u);
    // The meters are list entries 7, 8 and 9; reading them writes nothing.
    std::vector<float> before;
    for (auto& p : all) before.push_back(p->value());
    EXPECT_EQ(all[7]->identifier(), "compressionAmount");
    EXPECT_EQ(all[9]->identifier(), "outputAmplitude");
    EXPECT_EQ(compressor.compressionAmount(), all[7]->value());
    EXPECT_EQ(compressor.inputAmplitude(), all[8]->value());
    EXPECT_EQ(compressor.outputAmplitude(), all[9]->value());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->value(), before[i]);

    // A unit without a tree, or with a short list, reads 0 instead of failing.
    DynamicsProcessor dynamics(input());
    // A tree with a single entry replaces the unit's own, so positions 7 and 9 do not exist and
    // the meter reads must notice the short list.
    dynamics.effectAU->auAudioUnit()->setParameterTree(platform::AUParameterTree::createTree(
        {platform::AUParameterTree::createParameter("a", "A", 0, 0, 1, platform::kAudioUnitParameterUnit_Generic, "",
                                                    AudioUnitParameterOptionsDefault, {}, {})}));
    EXPECT_EQ(dynamics.compressionAmount(), 0);
    EXPECT_EQ(dynamics.outputAmplitude(), 0);
    Expander expander(input());
    expander.effectAU->auAudioUnit()->setParameterTree(nullptr);
    EXPECT_EQ(expander.compressionAmount(), 0);
    EXPECT_EQ(expander.inputAmplitude(), 0);
    EXPECT_EQ(expander.outputAmplitude(), 0);
}

TEST(Reverb, MixIsClampedAndDrivesTheUnit) {
    // Clamped at construction as by the setter.
    Reverb loud(input(), 1.5f);
    // The node's amount runs from 0 to 1 and the unit's mix from 0 to 100, so 1.5 is clamped to 1
    // and reaches the unit as 100.
    EXPECT_EQ(loud.dryWetMix(), 1);
    EXPECT_EQ(loud.reverbAU->wetDryMix(), 100);
    EXPECT_EQ(loud.avAudioNode(), loud.reverbAU);
    EXPECT_EQ(loud.connections().size(), 1u);

    Reverb reverb(input(), 0.3f);
    EXPECT_FLOAT_EQ(reverb.reverbAU->wetDryMix(), 30);
    reverb.setDryWetMix(1.5f);
    EXPECT_EQ(reverb.dryWetMix(), 1);
    EXPECT_EQ(reverb.reverbAU->wetDryMix(), 100);
    reverb.setDryWetMix(-0.2f);
    EXPECT_EQ(reverb.dryWetMix(), 0);
    EXPECT_EQ(reverb.reverbAU->wetDryMix(), 0);

    reverb.setDryWetMix(0.4f);
    // Stopping writes 0 to the unit's mix but keeps the stored 0.4, and neither engages the unit's
    // bypass nor changes isStarted(). start() can then restore 0.4 * 100 = 40 from the stored
    // amount.
    reverb.stop();
    EXPECT_EQ(reverb.reverbAU->wetDryMix(), 0);
    EXPECT_FLOAT_EQ(reverb.dryWetMix(), 0.4f);
    EXPECT_FALSE(reverb.reverbAU->bypass());
    EXPECT_TRUE(reverb.isStarted());
    reverb.start();
    EXPECT_FLOAT_EQ(reverb.reverbAU->wetDryMix(), 40);
    reverb.bypass();
    // A mix set after bypass() still reaches the unit at once, with no start() in between.
    reverb.setDryWetMix(0.6f);
    EXPECT_FLOAT_EQ(reverb.reverbAU->wetDryMix(), 60);

    // Loading a preset must not disturb the stored amount; only that amount is checked here, not
    // the unit's mix.
    reverb.loadFactoryPreset(AVAudioUnitReverbPreset::cathedral);
    EXPECT_FLOAT_EQ(reverb.dryWetMix(), 0.6f);
}

TEST(Reverb, PresetNamesAndStepping) {
    using P = AVAudioUnitReverbPreset;
    auto raw = [](int r) { return static_cast<P>(r); };
    // The position in this list is the preset's raw value, and the strings are compared exactly as
    // spelled. Values outside 0 to 12 fall back to a text whose trailing space counts.
    const std::vector<std::string> names{"Small Room",     "Medium Room",   "Larg Room",  "Medium Hall",  "Large Hall",
                                         "Plate",          "Medium Chamber", "Large Chamber", "Cathedral", "Large Room 2",
                                         "Medium Hall 2",  "Medium Hall 3", "Large Hall 2"};
    for (int r = 0; r < 13; ++r) EXPECT_EQ(name(raw(r)), names[size_t(r)]);
    EXPECT_EQ(name(raw(13)), "Unknown ");
    EXPECT_EQ(name(raw(-1)), "Unknown ");
    EXPECT_EQ(ReverbPresets::defaultValue, P::smallRoom);

    // A copy of the list that next() and previous() step through. The list outlives this test, so
    // it has to be restored on the last line; the size ASSERT comes before the first change, so
    // leaving early there does no harm.
    auto saved = ReverbPresets::allCases();
    ASSERT_EQ(saved.size(), 13u);
    EXPECT_EQ(next(raw(12)), raw(0));
    EXPECT_EQ(previous(raw(0)), raw(12));
    EXPECT_EQ(next(raw(3)), raw(4));
    // With a shorter list the wrap moves to its new end: 4 is followed by 0, which shows that
    // stepping follows the list rather than a fixed count of 13.
    ReverbPresets::allCases() = {raw(0), raw(1), raw(2), raw(3), raw(4)};
    EXPECT_EQ(next(raw(4)), raw(0));
    EXPECT_EQ(previous(raw(0)), raw(4));
    // An empty list leaves the preset where it is.
    ReverbPresets::allCases().clear();
    EXPECT_EQ(next(raw(7)), raw(7));
    EXPECT_EQ(previous(raw(7)), raw(7));
    ReverbPresets::allCases() = saved;
}

// Every node's definitions are the rows its unit publishes: name, address, default, range, unit
// and flags agree with the unit's parameter tree (the expander documents its threshold in rate).
TEST(EffectNodes, DefinitionsAreTheRowsTheUnitPublishes) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.type);
        // The node's own tree serves for names, limits, units and flags, but not for defaults: its
        // constructor has taken default arguments, so reading them back could merely confirm the
        // node's own writes. Those are compared with the fresh unit instead.
        auto node = c.make(input(), nullptr);
        auto tree = node->effectAU->auAudioUnit()->parameterTree();
        ASSERT_NE(tree, nullptr);
        // A fresh unit of the same kind holds the unit's own defaults.
        auto fresh =
            std::make_shared<platform::AVAudioUnitEffect>(node->effectAU->auAudioUnit()->componentDescription());
        for (const auto& p : node->parameters()) {
            const auto& def = p->def();
            SCOPED_TRACE(def.identifier);
            auto published = tree->parameter(def.address);
            ASSERT_NE(published, nullptr);
            EXPECT_EQ(def.name, published->displayName());
            EXPECT_EQ(def.range.lower, published->minValue());
            EXPECT_EQ(def.range.upper, published->maxValue());
            EXPECT_EQ(uint32_t(def.flags), published->flags());
            // The Expander's threshold definition uses unit 7 where DynamicsProcessor uses 13 at
            // the same address, so only its unit is exempt; its name, limits, flags and default
            // are still compared.
            if (!(c.type == "Expander" && def.identifier == "expansionThreshold")) {
                EXPECT_EQ(uint32_t(def.unit), uint32_t(published->unit()));
            }
            EXPECT_EQ(def.defaultValue, fresh->auAudioUnit()->parameterTree()->parameter(def.address)->value());
        }
    }
    // Spot checks of the values themselves.
    EXPECT_EQ(Delay::timeDef.name, "Delay time (Seconds)");
    EXPECT_EQ(Delay::timeDef.address, 1u);
    EXPECT_EQ(HighShelfFilter::cutOffFrequencyDef.range.lower, 10000.0f);
    EXPECT_EQ(Distortion::softClipGainDef.defaultValue, -6.0f);
    EXPECT_EQ(Distortion::ringModFreq1Def.address, 10u);
    EXPECT_EQ(PeakLimiter::decayTimeDef.range.upper, 0.06f);
    EXPECT_EQ(uint32_t(Expander::expansionThresholdDef.unit), 7u);
    EXPECT_EQ(ParametricEQ::qDef.range.lower, 0.1f);
}

// Writers on two threads, let go together in each of 5,000 rounds: afterwards the stored amount
// and the unit's mix are the same value.
TEST(Reverb, MixWrittenFromTwoThreadsAgreesWithTheUnit) {
    Reverb reverb(input(), 0.5f);
    int disagreements = 0;
    // Thread 0 writes 0.100 to 0.199 and thread 1 writes 0.600 to 0.699, so the ranges never meet
    // and no write is clamped. If the stored amount came from one thread and the unit's mix from
    // the other, they would differ visibly. The comparison is exact, so it needs the same float
    // product, amount times 100, that the unit was given.
    testsupport::inLockstep(
        5000,
        [&](int thread, int round) { reverb.setDryWetMix(0.1f + 0.5f * float(thread) + float(round % 100) / 1000.0f); },
        [&](int) { disagreements += reverb.reverbAU->wetDryMix() != reverb.dryWetMix() * 100; });
    EXPECT_EQ(disagreements, 0);
}
