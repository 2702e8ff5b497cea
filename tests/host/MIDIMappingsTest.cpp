// MIDI-learn mappings: the stored and encoded forms, the checks on reading them back, the
// learning state, and the state shared by a receive thread and a screen thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "host/MIDIMappings.h"
#include "host/UserDefaults.h"
#include "platform/foundation/Console.h"
#include "tests/testsupport/Scratch.h"

using namespace vantor;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Parameters follow the stored key order: name, cc, address. Each is a PlistValue rather than a
// string or number, so a case can put a value of the wrong type under a key.
PlistDictionary stored(PlistValue name, PlistValue cc, PlistValue address) {
    return {{"name", std::move(name)}, {"cc", std::move(cc)}, {"address", std::move(address)}};
}

NamedIdentifiableList controls(std::initializer_list<std::pair<int64_t, const char*>> list) {
    NamedIdentifiableList out;
    for (auto& [id, name] : list) out.push_back(std::make_shared<NamedID>(id, name));
    return out;
}

// A data source over fixed controls, as a MIDI manager presents itself to the learning screen.
class FixedSource : public MIDIMapDataSource {
public:
    NamedIdentifiableList controlsList;
    MIDIMappingState state;
    MIDIMapDefinitionList midiMappings() const override { return MIDIMapBasic::definitions(state.mappings()); }
    // basics() reduces the definitions to MIDIMapBasic values before they reach the state, which
    // holds nothing but that type. definitions() makes the opposite trip in the getter above.
    void setMidiMappings(const MIDIMapDefinitionList& m) override { state.setMappings(MIDIMapBasic::basics(m)); }
    NamedIdentifiableList mappableControls() const override { return controlsList; }
    std::vector<int64_t> currentlyLearningIDs() const override { return state.learningIDs(); }
};

// A definition of another type, with more than a mapping needs.
class RichDefinition : public MIDIMapDefinition {
public:
    // The id, name and cc here are what survives the trip through setMidiMappings; extra() has no
    // place in a MIDIMapBasic and is lost.
    int64_t id() const override { return 5; }
    std::string name() const override { return "Rich"; }
    uint8_t cc() const override { return 9; }
    double extra() const { return 1.5; }
};

std::vector<int64_t> idsOf(const NamedIdentifiableList& list) {
    std::vector<int64_t> out;
    for (auto& c : list) out.push_back(c->id());
    return out;
}

}  // namespace

TEST(MIDIMapBasic, EncodedAndStoredForms) {
    const MIDIMapBasic m(7, 74, "Cutoff");
    // The two forms differ in one key: the address is under "id" when encoded and under "address"
    // when stored. Each form therefore needs its own reader, decode() or fromDictionary().
    EXPECT_EQ(m.encoded(), (PlistDictionary{{"id", PlistValue(int64_t(7))}, {"cc", PlistValue(int64_t(74))},
                                            {"name", PlistValue("Cutoff")}}));
    EXPECT_EQ(m.dictionary(), stored(PlistValue("Cutoff"), PlistValue(int64_t(74)), PlistValue(int64_t(7))));
    EXPECT_EQ(MIDIMapBasic::decode(PlistValue(m.encoded())), m);
    EXPECT_EQ(MIDIMapBasic::fromDictionary(*m.dictionary()), m);
    EXPECT_NE(m.uuid(), m.uuid());  // fresh on every read

    // A stored list is a dictionary with one entry per mapping, each under a newly made UUID. The
    // keys carry no meaning and can't be used to find a mapping.
    auto dict = *MIDIMapBasic::dictFromArray({m, MIDIMapBasic(12, 1, "Mod")});
    ASSERT_EQ(dict.size(), 2u);
    for (auto& [key, value] : dict) {
        // 32 hex digits and 4 hyphens.
        EXPECT_EQ(key.size(), 36u);
        EXPECT_TRUE(platform::UUID::fromString(key));
        EXPECT_EQ(key, platform::UUID::fromString(key)->uuidString());  // upper case
    }
    auto again = *MIDIMapBasic::dictFromArray({m, MIDIMapBasic(12, 1, "Mod")});
    for (auto& [key, value] : again) EXPECT_EQ(dict.count(key), 0u);
    auto back = MIDIMapBasic::arrayFromDictionaries(dict);
    // Compared as sets because the list comes back in the order of the random keys, so either
    // mapping may be first.
    EXPECT_EQ(std::set<int64_t>({back[0].id(), back[1].id()}), (std::set<int64_t>{7, 12}));
    // An empty list still gives a dictionary, an empty one, and not an absent value. Storing it
    // can thus clear what was there before.
    EXPECT_EQ(MIDIMapBasic::dictFromArray(std::vector<MIDIMapBasic>{}), PlistDictionary{});
}

TEST(MIDIMapBasic, BadStoredEntriesAreDroppedAndTheOthersKept) {
    // The largest address that must still be accepted. The 1e19 in the table lies above it (about
    // 9.22e18) and can be written only as a real.
    const int64_t int64Max = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        PlistValue entry;
        bool kept;
    };
    // A cc must be a whole number from 0 to 127, and an address must be 0 or more. The range has
    // to be checked before narrowing to uint8_t: 300 would wrap to 44 and pass as a valid
    // controller. A real is accepted when it is whole, so 7.0 is kept and 7.5 dropped, while text
    // and flags are refused even where they could be converted.
    const std::vector<Case> cases = {
        {"valid", stored(PlistValue("A"), PlistValue(int64_t(7)), PlistValue(int64_t(12))), true},
        {"cc 127", stored(PlistValue("A"), PlistValue(int64_t(127)), PlistValue(int64_t(0))), true},
        {"largest address", stored(PlistValue("A"), PlistValue(int64_t(0)), PlistValue(int64Max)), true},
        {"cc as a whole real", stored(PlistValue("A"), PlistValue(7.0), PlistValue(int64_t(1))), true},
        {"cc 128", stored(PlistValue("A"), PlistValue(int64_t(128)), PlistValue(int64_t(1))), false},
        {"cc 300", stored(PlistValue("A"), PlistValue(int64_t(300)), PlistValue(int64_t(1))), false},
        {"cc -1", stored(PlistValue("A"), PlistValue(int64_t(-1)), PlistValue(int64_t(1))), false},
        {"cc 7.5", stored(PlistValue("A"), PlistValue(7.5), PlistValue(int64_t(1))), false},
        {"cc as text", stored(PlistValue("A"), PlistValue("7"), PlistValue(int64_t(1))), false},
        {"cc as a flag", stored(PlistValue("A"), PlistValue(true), PlistValue(int64_t(1))), false},
        {"address -1", stored(PlistValue("A"), PlistValue(int64_t(7)), PlistValue(int64_t(-1))), false},
        {"address beyond int64", stored(PlistValue("A"), PlistValue(int64_t(7)), PlistValue(1e19)), false},
        {"name not text", stored(PlistValue(int64_t(3)), PlistValue(int64_t(7)), PlistValue(int64_t(1))), false},
        {"no name", PlistDictionary{{"cc", PlistValue(int64_t(7))}, {"address", PlistValue(int64_t(1))}}, false},
        {"no cc", PlistDictionary{{"name", PlistValue("A")}, {"address", PlistValue(int64_t(1))}}, false},
        {"no address", PlistDictionary{{"name", PlistValue("A")}, {"cc", PlistValue(int64_t(1))}}, false},
        {"empty", PlistDictionary{}, false},
        {"not a dictionary", PlistValue(int64_t(4)), false},
    };
    PlistDictionary all;
    size_t keptCount = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Each entry is read alone first, so a failure names its case; the combined read after the
        // loop then shows that a bad entry doesn't take its neighbours with it.
        EXPECT_EQ(MIDIMapBasic::arrayFromDictionaries({{"k", c.entry}}).size(), c.kept ? 1u : 0u) << c.what;
        // The index keeps the keys distinct; a repeated key would overwrite an earlier case and
        // make the total too small.
        all["key" + std::to_string(i)] = c.entry;
        keptCount += c.kept;
    }
    EXPECT_EQ(MIDIMapBasic::arrayFromDictionaries(all).size(), keptCount);
    // The encoded form takes the same checks, with "id" for the address.
    EXPECT_FALSE(MIDIMapBasic::decode(PlistValue(PlistDictionary{
        {"id", PlistValue(int64_t(7))}, {"cc", PlistValue(int64_t(200))}, {"name", PlistValue("A")}})));
    EXPECT_FALSE(MIDIMapBasic::decode(PlistValue(PlistDictionary{
        {"id", PlistValue(int64_t(-7))}, {"cc", PlistValue(int64_t(2))}, {"name", PlistValue("A")}})));
    EXPECT_FALSE(MIDIMapBasic::decode(PlistValue(PlistDictionary{{"id", PlistValue(int64_t(7))}, {"cc", PlistValue(int64_t(2))}})));
    EXPECT_FALSE(MIDIMapBasic::decode(PlistValue("text")));
}

TEST(MIDIMapDataSource, UnmappedControlsAndOtherDefinitionTypes) {
    FixedSource source;
    EXPECT_TRUE(source.unmappedControls().empty());  // no controls
    source.controlsList = controls({{1, "A"}, {2, "B"}, {3, "C"}});
    EXPECT_EQ(idsOf(source.unmappedControls()), (std::vector<int64_t>{1, 2, 3}));
    // Id 5 matches none of the controls and so hides none of them. Id 2 does match, which leaves 1
    // and 3 unmapped.
    source.setMidiMappings({std::make_shared<RichDefinition>(), std::make_shared<MIDIMapBasic>(2, 4, "B")});
    EXPECT_EQ(source.state.mappings(), (std::vector<MIDIMapBasic>{MIDIMapBasic(5, 9, "Rich"), MIDIMapBasic(2, 4, "B")}));
    EXPECT_EQ(idsOf(source.unmappedControls()), (std::vector<int64_t>{1, 3}));
}

TEST(MIDIMappingState, LearningDeletingAndLookingUp) {
    MIDIMappingState state;
    const auto known = controls({{12, "Cutoff"}, {13, "Res"}});
    state.prepareToLearn(12);
    // Preparing the same address twice leaves one entry in the learning list.
    state.prepareToLearn(12);
    EXPECT_EQ(state.learningIDs(), std::vector<int64_t>{12});

    // learn() returns how many mappings it made. The mapping's name is taken from the known
    // control with the same id.
    EXPECT_EQ(state.learn(7, known), 1u);
    EXPECT_EQ(state.mappings(), std::vector<MIDIMapBasic>{MIDIMapBasic(12, 7, "Cutoff")});
    // Still learning: the next controller replaces the mapping.
    EXPECT_EQ(state.learn(9, known), 1u);
    EXPECT_EQ(state.mappings(), std::vector<MIDIMapBasic>{MIDIMapBasic(12, 9, "Cutoff")});
    // The same controller again: removed and appended again.
    EXPECT_EQ(state.learn(9, known), 1u);
    EXPECT_EQ(state.mappings().size(), 1u);

    // Two addresses learning at once get the same controller; an unknown address learns nothing.
    state.prepareToLearn(13);
    state.prepareToLearn(99);
    // Three addresses are learning but 99 has no known control, so the count is 2. Address 12
    // moves from controller 9 to 20, which is why looking up 9 then finds nothing.
    EXPECT_EQ(state.learn(20, known), 2u);
    EXPECT_EQ(state.addressesFor(20), (std::vector<int64_t>{12, 13}));
    EXPECT_TRUE(state.addressesFor(9).empty());

    state.finishLearning(13);
    // Finishing an address that isn't learning changes nothing. 99 is still listed afterwards,
    // since failing to learn doesn't end its learning.
    state.finishLearning(42);
    EXPECT_EQ(state.learningIDs(), (std::vector<int64_t>{12, 99}));
    state.finishLearningAll();
    EXPECT_FALSE(state.isLearning());
    EXPECT_EQ(state.learn(21, known), 0u);

    // setMappings() keeps duplicates as given, and deleteMapping() removes every mapping for the
    // address, here both "a" and "c".
    state.setMappings({MIDIMapBasic(12, 1, "a"), MIDIMapBasic(13, 2, "b"), MIDIMapBasic(12, 3, "c")});
    state.deleteMapping(12);
    EXPECT_EQ(state.mappings(), std::vector<MIDIMapBasic>{MIDIMapBasic(13, 2, "b")});
    state.deleteMapping(40);
    EXPECT_EQ(state.mappings().size(), 1u);
}

TEST(MIDIMappingState, SavedMappingsComeBackAfterARestart) {
    testsupport::ScratchDir dir("tessaly-mappings");
    const platform::URL file(dir.path("tessaly/standard.plist"));
    PlistDictionary firstKeys;
    {
        // The inner scope destroys this UserDefaults before the same file is opened again, as a
        // restart would.
        UserDefaults defaults(file);
        MIDIMappingState state;
        state.setMappings({MIDIMapBasic(12, 7, "Cutoff"), MIDIMapBasic(13, 8, "Res")});
        platform::CapturingConsole console;
        state.saveToUserDefaults(defaults);
        EXPECT_TRUE(console.contains("saved midi mappings to userDefaults"));
        // Copied before the second save, which writes the same mappings under new keys.
        firstKeys = *defaults.dictionary("midiMappings");
        state.saveToUserDefaults(defaults);
    }
    UserDefaults restarted(file);
    MIDIMappingState state;
    state.loadFromUserDefaults(restarted);
    auto loaded = state.mappings();
    // Load order follows the random keys, so sort by address before comparing.
    std::sort(loaded.begin(), loaded.end(), [](auto& a, auto& b) { return a.id() < b.id(); });
    EXPECT_EQ(loaded, (std::vector<MIDIMapBasic>{MIDIMapBasic(12, 7, "Cutoff"), MIDIMapBasic(13, 8, "Res")}));
    const PlistDictionary secondKeys = *restarted.dictionary("midiMappings");
    // No key of the first save remains: saving replaces the whole dictionary. Were it merged,
    // every save would add another copy of each mapping.
    for (auto& [key, value] : secondKeys) EXPECT_EQ(firstKeys.count(key), 0u);

    // Nothing stored, or something that is not a dictionary: an empty list.
    restarted.set("midiMappings", PlistValue("junk"));
    // The state still holds the two loaded mappings here, so this also shows that an unreadable
    // value clears the list instead of leaving it alone.
    state.loadFromUserDefaults(restarted);
    EXPECT_TRUE(state.mappings().empty());
}

TEST(MIDIMappingState, FullStateForm) {
    MIDIMappingState state;
    state.setMappings({MIDIMapBasic(3, 4, "P")});
    const PlistDictionary unitState{{"other", PlistValue(int64_t(1))}};
    // The mappings are added beside the unit's own keys, and an absent unit state stays absent.
    auto written = state.fullStateWithMappings(unitState);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->at("other"), PlistValue(int64_t(1)));
    EXPECT_FALSE(state.fullStateWithMappings(std::nullopt));

    const PlistDictionary junk{{"midiMappings", PlistValue(int64_t(3))}};
    // Absent states, a value of the wrong type and a state with no mappings are skipped. The rest
    // are joined in order without removing repeats, so passing the same state twice gives its
    // mapping twice.
    auto read = MIDIMappingState::mappingsFromFullStates({written, std::nullopt, junk, unitState, written});
    EXPECT_EQ(read, (std::vector<MIDIMapBasic>{MIDIMapBasic(3, 4, "P"), MIDIMapBasic(3, 4, "P")}));
}

// A receive thread learns and looks up while a screen thread reads, edits and finishes
// learning. Sized to run well under a second; run under ThreadSanitizer in the tsan build.
TEST(MIDIMappingState, ReceiveAndScreenThreadsShareTheLists) {
    MIDIMappingState state;
    const auto known = controls({{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}});
    std::atomic<bool> stop{false};
    std::thread receive([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The remainder keeps the controller within 0 to 127.
            state.learn(uint8_t(i % 128), known);
            // The screen thread may delete or replace mappings between the two calls, so the
            // result may be empty. Only the ids can be checked, and both threads use just 1 to 4.
            for (int64_t id : state.addressesFor(uint8_t(i % 128))) ASSERT_TRUE(id >= 1 && id <= 4);
        }
    });
    for (int i = 0; i < 5000; ++i) {
        state.prepareToLearn(1 + i % 4);
        (void)state.mappings();
        (void)state.learningIDs();
        // The intervals 7, 11, 13 and 17 share no factor with 4, so deletes and finishes reach
        // every address: i = 0, 7, 14, 21 gives 1, 4, 3, 2.
        if (i % 7 == 0) state.deleteMapping(1 + i % 4);
        if (i % 11 == 0) state.finishLearning(1 + i % 4);
        // One mapping only, since a list with a repeated address would break the uniqueness
        // checked at the end.
        if (i % 13 == 0) state.setMappings({MIDIMapBasic(2, 2, "B")});
        if (i % 17 == 0) state.finishLearningAll();
    }
    // Must come before join(), which would otherwise wait forever on the receive loop.
    stop = true;
    receive.join();
    // Learning keeps at most one mapping per address (the replaced one goes first).
    std::set<int64_t> ids;
    // insert() reports false for an id already seen, which exposes a second mapping for one
    // address.
    for (auto& m : state.mappings()) EXPECT_TRUE(ids.insert(m.id()).second) << m.id();
}
