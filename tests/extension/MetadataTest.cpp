// What hosts read from the bundle's Turtle through lilv: maintainer, licence and release,
// the stereo output and the parameters' groups, units, scales and switches, and the factory
// presets written from the asset folder's banks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "extension/dsp/Plugin.h"
#include "instrument/Conductor.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/extension/PluginTestSupport.h"
#include "tests/testsupport/Scratch.h"

namespace {

using namespace testsupport::lv2host;
using oxal::kParameterRows;
using oxal::Param;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

using NodePtr = std::unique_ptr<LilvNode, decltype(&lilv_node_free)>;

// The node is freed with the pointer, so a caller must keep the result in a variable while lilv
// uses the raw node.
NodePtr uriNode(const std::string& uri) { return NodePtr(lilv_new_uri(World::shared().world, uri.c_str()), lilv_node_free); }

// Prefixes to which a term is appended, as in kPG + "group".
const std::string kLV2 = "http://lv2plug.in/ns/lv2core#", kPG = "http://lv2plug.in/ns/ext/port-groups#",
                  kUnits = "http://lv2plug.in/ns/extensions/units#", kRDFS = "http://www.w3.org/2000/01/rdf-schema#",
                  kPset = "http://lv2plug.in/ns/ext/presets#";

// One value of subject and predicate in the world, as text; empty for none.
std::string valueOf(const LilvNode* subject, const std::string& predicate) {
    // The null object in the query below matches any value. The text is copied out before the node
    // is freed.
    const auto p = uriNode(predicate);
    LilvNode* value = lilv_world_get(World::shared().world, subject, p.get(), nullptr);
    std::string text = value ? lilv_node_as_string(value) : "";
    lilv_node_free(value);
    return text;
}

// The counterpart of valueOf() for a port, asked through the plug-in. Only the first value is
// taken, and none gives an empty string.
std::string portValue(const LilvPort* port, const std::string& predicate) {
    const auto p = uriNode(predicate);
    LilvNodes* values = lilv_port_get_value(World::shared().plugin, port, p.get());
    std::string text;
    if (values && lilv_nodes_size(values) > 0) text = lilv_node_as_string(lilv_nodes_get_first(values));
    lilv_nodes_free(values);
    return text;
}

// The port belongs to the plug-in and is not freed; an unknown symbol gives null. The view is
// copied to a string first because lilv needs a terminated one.
const LilvPort* portOf(std::string_view symbol) {
    auto s = NodePtr(lilv_new_string(World::shared().world, std::string(symbol).c_str()), lilv_node_free);
    return lilv_plugin_get_port_by_symbol(World::shared().plugin, s.get());
}

TEST(PluginMetadata, MaintainerLicenceReleaseAndTheBlockLengthItReads) {
    const LilvPlugin* plugin = World::shared().plugin;
    ASSERT_NE(plugin, nullptr);
    // This node is the caller's to free, unlike the plug-in's URI below, which is borrowed.
    LilvNode* author = lilv_plugin_get_author_name(plugin);
    ASSERT_NE(author, nullptr) << "hosts title the window \"by Unknown\"";
    EXPECT_STREQ(lilv_node_as_string(author), "Tessaly");
    lilv_node_free(author);
    const LilvNode* uri = lilv_plugin_get_uri(plugin);
    EXPECT_EQ(valueOf(uri, "http://usefulinc.com/ns/doap#license"), "http://opensource.org/licenses/isc");
    // Checked for being empty before std::stoi, which throws on text without a number.
    const std::string minor = valueOf(uri, kLV2 + "minorVersion");
    ASSERT_FALSE(minor.empty());
    EXPECT_EQ(std::stoi(minor) % 2, 0) << "an odd minor version marks a development version";
    EXPECT_GT(std::stoi(minor), 0);
    // The option must be declared in the bundle, as hosts can read there which options a plug-in
    // takes.
    const auto option = uriNode("http://lv2plug.in/ns/ext/options#supportedOption");
    LilvNodes* options = lilv_plugin_get_value(plugin, option.get());
    const auto maxBlock = uriNode("http://lv2plug.in/ns/ext/buf-size#maxBlockLength");
    EXPECT_TRUE(options && lilv_nodes_contains(options, maxBlock.get()));
    lilv_nodes_free(options);
}

TEST(PluginMetadata, OutputsAreOneStereoGroupAndParametersGroupAsThePages) {
    const LilvPlugin* plugin = World::shared().plugin;
    ASSERT_NE(plugin, nullptr);
    // The left port's group is the reference: the right port, the group's type and the plug-in's
    // main output are all held against this one URI.
    const std::string left = portValue(lilv_plugin_get_port_by_index(plugin, kOutLeft), kPG + "group");
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(portValue(lilv_plugin_get_port_by_index(plugin, kOutRight), kPG + "group"), left);
    EXPECT_EQ(portValue(lilv_plugin_get_port_by_index(plugin, kOutLeft), kLV2 + "designation"), kPG + "left");
    EXPECT_EQ(portValue(lilv_plugin_get_port_by_index(plugin, kOutRight), kLV2 + "designation"), kPG + "right");
    const auto out = uriNode(left);
    const auto type = uriNode("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"), stereo = uriNode(kPG + "StereoGroup");
    EXPECT_TRUE(lilv_world_ask(World::shared().world, out.get(), type.get(), stereo.get()));
    EXPECT_EQ(valueOf(lilv_plugin_get_uri(plugin), kPG + "mainOutput"), left);

    // The pages' groups and how many controls each holds.
    const std::map<std::string, size_t> sizes = {
        {"Output", 3}, {"Wobble", 4}, {"Motion", 4}, {"Voice", 3},           {"Reverb", 4},   {"Vintage", 2},
        {"Phaser", 4}, {"Delay", 5},  {"Heat", 2},   {"Harmonic Filter", 9}, {"Layer 1", 10}, {"Layer 2", 11}};
    // Compared with sizes as a whole, so a missing group, an extra one or a control in the wrong
    // place all fail. The sizes add up to 61, which must also be the number of rows.
    std::map<std::string, size_t> seen;
    std::set<std::string> names, groupSymbols;
    std::map<std::string, std::string> nameOf;
    for (const auto& r : kParameterRows) {
        SCOPED_TRACE(std::string(r.identifier));
        const LilvPort* port = portOf(r.identifier);
        ASSERT_NE(port, nullptr);
        const std::string group = portValue(port, kPG + "group");
        ASSERT_FALSE(group.empty());
        // The port names its group by URI; the label and the symbol are properties of that group
        // and need a second query.
        const auto node = uriNode(group);
        const std::string label = valueOf(node.get(), kRDFS + "label");
        groupSymbols.insert(valueOf(node.get(), kLV2 + "symbol"));
        ++seen[label];
        LilvNode* name = lilv_port_get_name(plugin, port);
        const std::string text = lilv_node_as_string(name);
        lilv_node_free(name);
        // rfind with position 0 matches only at the start, and the added space makes the whole
        // label count: in "Layer 1" the name has to begin with "Layer 1 ".
        EXPECT_EQ(text.rfind(label + " ", 0), 0u) << "\"" << text << "\" is named outside its group " << label;
        // insert reports false for a name already in the set, which catches duplicates across
        // groups too.
        EXPECT_TRUE(names.insert(text).second) << "two ports named " << text;
        nameOf[std::string(r.identifier)] = text;
    }
    EXPECT_EQ(seen, sizes);
    // Symbols are gathered in a set, so two groups sharing one would leave fewer than the twelve
    // expected.
    EXPECT_EQ(groupSymbols.size(), sizes.size()) << "every group has a symbol of its own";
    // One rule for both layers.
    EXPECT_EQ(nameOf["layer1SustainLevel"], "Layer 1 Sustain");
    EXPECT_EQ(nameOf["layer2SustainLevel"], "Layer 2 Sustain");
    EXPECT_EQ(nameOf["delayTempoSync"], "Delay Sync");
}

TEST(PluginMetadata, UnitsLogarithmicFrequenciesAndSwitches) {
    const LilvPlugin* plugin = World::shared().plugin;
    ASSERT_NE(plugin, nullptr);
    struct Case {
        const char* identifier;
        const char* unit;  // "" for none
        bool logarithmic;
    };
    // Covers both answers for each property: ports with and without a unit, and units in hertz on
    // a logarithmic scale next to seconds and semitones on a linear one.
    const Case cases[] = {
        {"layer1FilterCutoff", "hz", true}, {"layer2FilterCutoff", "hz", true},
        {"autopanRate", "hz", true},        {"tremoloRate", "hz", true},
        {"oxalSpeed", "hz", true},          {"layer1AttackDuration", "s", false},
        {"harmonicFilterReleaseDuration", "s", false}, {"phaserSpeed", "bpm", false},
        {"layer2Semitone", "semitone12TET", false},    {"masterVolume", "", false},
        {"reverbMix", "", false},           {"harmonicFilterCutoff", "", false},
    };
    const auto logarithmic = uriNode("http://lv2plug.in/ns/ext/port-props#logarithmic");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const LilvPort* port = portOf(c.identifier);
        ASSERT_NE(port, nullptr);
        const std::string unit = portValue(port, kUnits + "unit");
        // An empty unit in the table demands that the port declares none; otherwise the full URI
        // is compared, such as kUnits + "hz".
        EXPECT_EQ(unit, *c.unit ? kUnits + c.unit : "");
        EXPECT_EQ(lilv_port_has_property(plugin, port, logarithmic.get()), c.logarithmic);
    }
    const auto toggled = uriNode(kLV2 + "toggled");
    for (const auto& r : kParameterRows) {
        SCOPED_TRACE(std::string(r.identifier));
        const LilvPort* port = portOf(r.identifier);
        // A switch is a rounded parameter that runs from 0 to 1. A continuous 0 to 1 amount is not
        // rounded, and a rounded range up to 5 has more than two values, so neither may be marked
        // as toggled.
        const bool isSwitch = r.rounded && r.lower == 0 && r.upper == 1;
        EXPECT_EQ(lilv_port_has_property(plugin, port, toggled.get()), isSwitch);
        // Goes over all rows, so a logarithmic port missing from the table above is checked as
        // well. A logarithm has no value at 0, hence the strict lower limit.
        if (lilv_port_has_property(plugin, port, logarithmic.get())) {
            // lilv hands out new nodes for the three, and each has to be freed here.
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            EXPECT_GT(lilv_node_as_float(min), 0.0f) << "a logarithmic scale starts above 0";
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
        }
    }
}

// --- factory presets ---

PlistDictionary presetDictionary(int64_t number, const std::string& name, PlistDictionary values,
                                 std::optional<int64_t> layer2Sound = std::nullopt) {
    PlistDictionary extended;
    // The key is left out when no sound is given, so a preset without one differs from a preset
    // that names a sound.
    if (layer2Sound) extended["layer2SoundID"] = PlistValue(*layer2Sound);
    extended["presetDescription"] = PlistValue(std::string("From the bank"));
    return {{"preset-number", PlistValue(number)},
            {"name", PlistValue(name)},
            {"stateDictionary", PlistValue(std::move(values))},
            {"stateDictionaryExtended", PlistValue(std::move(extended))},
            // A stale copy of the tree's values, which the plug-in must not apply.
            {"parameters", PlistValue(PlistDictionary{{"0", PlistValue(0.9)}})}};
}

// The numbers and the dictionaries are written independently, so a test can list a number that has
// no dictionary, as the Keys bank does with 9.
void writeBank(const std::string& path, int64_t id, const std::string& name, const std::vector<int64_t>& numbers,
               const std::vector<PlistDictionary>& presets) {
    PlistArray list, dictionaries;
    for (int64_t n : numbers) list.emplace_back(n);
    for (const auto& p : presets) dictionaries.emplace_back(p);
    const PlistDictionary bank{{"name", PlistValue(name)},
                               {"id", PlistValue(id)},
                               {"presetNumbers", PlistValue(list)},
                               {"presetDictionaries", PlistValue(dictionaries)}};
    // The folder has to exist already; the tests create it before they write a bank.
    platform::writePropertyList(PlistValue(bank), platform::URL(path));
}

// The presets bundle loaded into the shared world for a test's time.
class LoadedBundle {
public:
    // The slash marks the URI as a folder, which lilv expects of a bundle.
    explicit LoadedBundle(const std::string& folder)
        : node_(lilv_new_file_uri(World::shared().world, nullptr, (folder + "/").c_str()), lilv_node_free) {
        lilv_world_load_bundle(World::shared().world, node_.get());
    }
    // The world is shared by the whole process, so without this the presets would still be there
    // in later tests.
    ~LoadedBundle() { lilv_world_unload_bundle(World::shared().world, node_.get()); }

private:
    // Kept because unloading needs the same bundle URI as loading.
    NodePtr node_;
};

TEST(PluginPresets, FactoryBanksBecomeTheHostsPresetsWithTheirValuesAndSounds) {
    PluginAssets assets;
    testsupport::ScratchDir scratch("oxal-lv2-presets");
    // Only the banks' folder is created by the test; the bundle's path is handed to the tool,
    // which has to create it.
    const std::string banks = scratch.path("PresetBanks"), bundle = scratch.path("lv2/oxal-presets.lv2");
    std::filesystem::create_directories(banks);
    // Quotes, a line break, a backslash and a letter outside ASCII all have to survive being
    // written as Turtle. The name is compared unchanged when the presets are read back.
    const std::string odd = "Bells \"in\" the\nGl\u00f6ckchen\\ room";
    // Values as bank files keep them: whole-number parameters in their units, the rest on 0...1.
    writeBank(banks + "/KeysBank.oxalPresetBank", 100, "Keys", {2, 1, 9},
              {presetDictionary(1, "Soft Keys",
                                {{"masterVolume", PlistValue(0.25)},
                                 {"layer1Semitone", PlistValue(int64_t(5))},
                                 {"reverbEnable", PlistValue(true)},
                                 {"layer1FilterCutoff", PlistValue(0.5)}},
                                testsupport::kSawId),
               presetDictionary(2, odd, {{"legatoEnable", PlistValue(1.0)}})});
    writeBank(banks + "/PadsBank.oxalPresetBank", 101, "Pads", {7}, {presetDictionary(7, "Wide Pad", {})});
    std::ofstream(banks + "/Broken.oxalPresetBank") << "not a property list";
    // Starts at a value that is not success, so a status that is never set cannot pass for 0.
    int status = -1;
    const std::string written = output(std::string(OXAL_LV2_PRESETS_TOOL) + " " + bundle + " " + banks, &status);
    ASSERT_EQ(status, 0) << written;
    // Keys lists 2, 1 and 9 but holds dictionaries for two of them, and Pads holds one, which
    // makes 3 presets of 2 banks. The unreadable file is named in the output, yet the status stays
    // 0.
    EXPECT_NE(written.find("3 presets of 2 banks"), std::string::npos) << written;
    EXPECT_NE(written.find("Broken.oxalPresetBank is no preset bank"), std::string::npos) << written;

    // The plug-in's own Turtle is checked together with the presets'. Both the status and the
    // printed count must say that there are no errors.
    const std::string validate = output("lv2_validate " OXAL_LV2_BUNDLE "/*.ttl " + bundle + "/*.ttl", &status);
    EXPECT_EQ(status, 0) << validate;
    EXPECT_NE(validate.find("Found 0 errors"), std::string::npos) << validate;
    // lilv's own tool lists them with the plug-in.
    const std::string info = output("LV2_PATH=" + std::string(OXAL_LV2_BUNDLE_PARENT) + ":" +
                                    scratch.path("lv2") + ":/usr/lib/lv2 lv2info " + std::string(kPluginURI));
    for (const char* name : {"Soft Keys", "Wide Pad"}) EXPECT_NE(info.find(name), std::string::npos) << info;

    // Declared before the host, so it is destroyed after it, and the presets stay in the world for
    // the rest of the test.
    const LoadedBundle loaded(bundle);
    auto& world = World::shared();
    const auto presetClass = uriNode(kPset + "Preset"), label = uriNode(kRDFS + "label");
    LilvNodes* presets = lilv_plugin_get_related(world.plugin, presetClass.get());
    ASSERT_NE(presets, nullptr);
    std::map<std::string, std::string> byName, bankOf;
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // Reads the data files the preset refers to into the world. Without this, properties kept
        // outside the manifest could be missing from the queries below and from the state made
        // later.
        lilv_world_load_resource(world.world, preset);
        const std::string name = valueOf(preset, kRDFS + "label");
        byName[name] = lilv_node_as_uri(preset);
        // The bank is a resource of its own: the preset gives its URI, and the bank's label is
        // asked in a second step.
        const auto bank = uriNode(valueOf(preset, kPset + "bank"));
        bankOf[name] = valueOf(bank.get(), kRDFS + "label");
    }
    lilv_nodes_free(presets);
    // The maps are compared whole, so each preset must appear under its exact name and in its
    // bank, with none besides.
    const std::map<std::string, std::string> expectedBanks = {{"Soft Keys", "Keys"}, {odd, "Keys"}, {"Wide Pad", "Pads"}};
    EXPECT_EQ(bankOf, expectedBanks);

    // Chosen in a host: the preset's ports and its state (the sound with it) reach the unit, the
    // rest stays; legato takes its default where a preset does not set it.
    Host host;
    ASSERT_TRUE(host.ok());
    // Both are moved before the preset is applied, and Soft Keys sets neither. Legato must return
    // to 0 while the delay mix must stay at 0.8.
    host.parameter(size_t(Param::legatoEnable)) = 1;
    host.parameter(size_t(Param::delayMix)) = 0.8f;
    // Lets the plug-in take these values first, so the restore acts on an instance already in use.
    host.run(256);
    const auto soft = uriNode(byName.at("Soft Keys"));
    // Built from what the world holds about the preset, with the map the host's plug-in uses, so
    // that the ids in the state mean the same to both.
    LilvState* state = lilv_state_new_from_world(world.world, &world.urids.mapFeature, soft.get());
    ASSERT_NE(state, nullptr);
    host.restoreState(state);
    lilv_state_free(state);
    // Two calls, because run() serves the worker only after the audio call: the first reads the
    // restored ports, and the second is the first in which worker answers can take effect.
    host.run(256);
    host.run(256);
    // lock() turns the weak reference into a shared one, which keeps the conductor alive through
    // the checks below.
    auto conductor = oxal::lv2::conductorOf(lilv_instance_get_handle(host.instance())).lock();
    ASSERT_TRUE(conductor);
    const auto records = oxal::makeParameterRecords();
    // The bank stores the cutoff as 0.5 on a scale of 0...1, so the expected value has to be
    // converted with the parameter's own record.
    const auto cutoff = size_t(Param::layer1FilterCutoff);
    struct Expect {
        Param param;
        float value;
    };
    // The semitone was stored as 5 and is expected as 5, and the switch stored as true arrives as
    // 1. The master volume, by contrast, was stored as 0.25 on 0...1 and is expected as 1.0 in the
    // parameter's own unit.
    const Expect expected[] = {
        {Param::masterGain, 1.0f},
        {Param::layer1Semi, 5},
        {Param::reverbEnable, 1},
        {Param::layer1FilterCutoff, records[cutoff].valueFromNormalised(0.5f)},
        {Param::legatoEnable, 0},
        {Param::delayMix, 0.8f},
    };
    for (const auto& e : expected) {
        // Uses the parameter's number as the row index, so the table has to keep the order of
        // Param.
        const auto& r = kParameterRows[size_t(e.param)];
        SCOPED_TRACE(std::string(r.identifier));
        // The tolerance follows the parameter's range: a width of 10 allows a difference of
        // 0.0001. A fixed one would be too strict for wide ranges or too loose for narrow ones.
        EXPECT_NEAR(conductor->parameter(e.param).value(), e.value, 1e-5 * (r.upper - r.lower));
        EXPECT_NEAR(host.parameter(size_t(e.param)), e.value, 1e-5 * (r.upper - r.lower)) << "the port the host shows";
    }
    EXPECT_NEAR(conductor->parameter(Param::masterGain).value(), 1.0f, 1e-5) << "the stale \"parameters\" copy won";
    // Stops the test when no sound is loaded, since the next line dereferences the result.
    ASSERT_TRUE(conductor->layer2LoadedSFZ());
    EXPECT_EQ(conductor->layer2LoadedSFZ()->id, testsupport::kSawId);
    EXPECT_EQ(conductor->presetDescription(), "From the bank");
}

// An empty bank folder is no failure: the tool ends with 0 and does not even create the output
// folder.
TEST(PluginPresets, NoBanksWriteNothing) {
    testsupport::ScratchDir scratch("oxal-lv2-presets");
    std::filesystem::create_directories(scratch.path("PresetBanks"));
    int status = -1;
    const std::string written = output(std::string(OXAL_LV2_PRESETS_TOOL) + " " + scratch.path("out") + " " +
                                           scratch.path("PresetBanks"),
                                       &status);
    EXPECT_EQ(status, 0) << written;
    EXPECT_FALSE(std::filesystem::exists(scratch.path("out")));
    // Called without arguments, the tool has to print its usage and end with a status other than
    // 0. The variable still holds 0 from the run above, so the last check depends on this call
    // setting it.
    EXPECT_NE(output(std::string(OXAL_LV2_PRESETS_TOOL), &status).find("usage"), std::string::npos);
    EXPECT_NE(status, 0);
}

}  // namespace
