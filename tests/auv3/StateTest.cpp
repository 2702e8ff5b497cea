// The unit's full state (parameters, extended state, MIDI mappings), presets through a store,
// the current preset and the mapping records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/testsupport/auv3/AUv3TestSupport.h"
#include "platform/foundation/Console.h"
#include "presets/Preset.h"
#include "tests/testsupport/auv3/MemoryPresetPool.h"

namespace {

using namespace testsupport;
using MemoryPool = testsupport::MemoryPresetPool;

// A unit around a test conductor, with presets kept in memory. The unit is built from the
// conductor, so the conductor has to be declared first. Two fixtures share nothing, which lets one
// save a state and another load it.
struct StateFixture {
    std::shared_ptr<TestConductor> conductor = std::make_shared<TestConductor>();
    std::shared_ptr<TY5_AUv3_Instrument_AudioUnit> unit =
        std::make_shared<TY5_AUv3_Instrument_AudioUnit>(instrumentDescription(), 0, conductor);
    std::shared_ptr<MemoryPool> pool = std::make_shared<MemoryPool>();
    StateFixture() { unit->setPresetsPool(pool); }
    const AUInstrumentParameter& record(const std::string& id) const { return conductor->values[id]; }
    // Takes a real value and sends it in through the platform parameter, the way a host writes.
    // Reversal, rounding and the setter all take part, where a direct write to the conductor's
    // variable would bypass them.
    void setReal(const std::string& id, float value) const {
        record(id).parameter()->setValue(record(id).normalisedFromValue(value));
    }
};

// Runs a call that is expected to throw and returns the kind of its PresetError, so that a test
// can compare it in one line. Other exceptions pass through. Without an exception the failure is
// recorded, and the returned noDictionary matches none of the kinds expected in these tests.
PresetError::Kind presetErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PresetError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no PresetError";
    return PresetError::Kind::noDictionary;
}

TEST(UnitState, FullStateRoundTrip) {
    StateFixture a;
    a.setReal("semitone", 3);
    a.setReal("gain", 0.5f);
    a.setReal("mix", 0.75f);
    a.conductor->extended = PlistDictionary{{"description", PlistValue("warm")}};
    // The two controllers differ, 7 and 74, so that the mappings can be told apart by cc after
    // loading.
    a.unit->midiMappings = {MIDIMappedAUInstrumentParameter("Gain", 7, 0),
                            MIDIMappedAUInstrumentParameter("Semitone", 74, 2)};
    const auto state = a.unit->fullStateForDocument();
    ASSERT_TRUE(state);
    // The platform's own keys stay.
    EXPECT_TRUE(state->count("type") && state->count("subtype") && state->count("manufacturer"));
    // The parameter values sit in a dictionary of their own under the conductor's entry. The
    // semitone is stored as its real 3, not as a normalised number.
    const auto& values = *state->at(TY5_AUv3_Conductor_Base::stateEntryID).get<PlistDictionary>();
    EXPECT_EQ(*values.at("semitone").get<double>(), 3.0);

    StateFixture b;
    // The state goes into a fresh unit with its own conductor, so the values found there can have
    // come from nowhere but the dictionary.
    b.unit->setFullStateForDocument(state);
    EXPECT_EQ(b.conductor->values.semitone.load(), 3.0f);
    EXPECT_FLOAT_EQ(b.conductor->values.gain.load(), 0.5f);
    EXPECT_FLOAT_EQ(b.conductor->values.mix.load(), 0.75f);
    EXPECT_EQ(*b.conductor->extended->at("description").get<std::string>(), "warm");
    // Both mappings come back, each under a new identity.
    ASSERT_EQ(b.unit->midiMappings.size(), 2u);
    for (const auto& original : a.unit->midiMappings) {
        // Looked up by controller, because neither the position nor the identity survives: the
        // stored list is keyed by uuid and loading gives new ones.
        auto it = std::find_if(b.unit->midiMappings.begin(), b.unit->midiMappings.end(),
                               [&](const auto& m) { return m.cc == original.cc; });
        ASSERT_NE(it, b.unit->midiMappings.end());
        EXPECT_EQ(it->name, original.name);
        EXPECT_EQ(it->address, original.address);
        EXPECT_NE(it->uuid, original.uuid);
    }
    // A state without mappings clears them; one without state applies nothing else.
    PlistDictionary bare = *state;
    // The state is copied and loses just its mappings, so this load differs from the first in
    // nothing else.
    bare.erase(kMIDIMappingsKey);
    b.unit->setFullState(bare);
    EXPECT_TRUE(b.unit->midiMappings.empty());
    // The mappings are put back first, because the list is already empty and clearing it again by
    // a missing state would show nothing.
    b.unit->midiMappings = a.unit->midiMappings;
    b.unit->setFullState(std::nullopt);
    EXPECT_TRUE(b.unit->midiMappings.empty());
}

TEST(UnitState, MistypedEntriesAreSkippedAlone) {
    StateFixture f;
    // Moves the semitone away from its default 0. If the mistyped entry below were to reset it
    // instead of being skipped, the -12 would be lost.
    f.setReal("semitone", -12);
    // Of the five mappings just "c" is complete and in range. "a" has cc 300, above the limit of
    // 127; "b" lacks its name; "d" is text where a dictionary belongs; "e" has a negative cc. One
    // bad mapping must not take the good one down with it.
    PlistDictionary mappings;
    mappings["a"] = PlistDictionary{{"cc", PlistValue(int64_t(300))}, {"name", PlistValue("Big")}, {"address", PlistValue(int64_t(1))}};
    mappings["b"] = PlistDictionary{{"cc", PlistValue(int64_t(10))}, {"address", PlistValue(int64_t(1))}};
    mappings["c"] = PlistDictionary{{"cc", PlistValue(int64_t(11))}, {"name", PlistValue("Kept")}, {"address", PlistValue(int64_t(4))}};
    mappings["d"] = PlistValue("not a mapping");
    mappings["e"] = PlistDictionary{{"cc", PlistValue(-1.0)}, {"name", PlistValue("Neg")}, {"address", PlistValue(int64_t(1))}};
    PlistDictionary state;
    state[TY5_AUv3_Conductor_Base::stateEntryID] =
        PlistDictionary{{"semitone", PlistValue("three")}, {"gain", PlistValue(0.5)}, {"shape", PlistValue(true)},
                        {"mix", PlistValue(platform::PlistArray{})}};
    // The extended state is a number where a dictionary is expected. It must be passed over
    // without stopping the parameters and mappings from loading.
    state[TY5_AUv3_Conductor_Base::stateExtendedEntryID] = PlistValue(int64_t(5));
    state[kMIDIMappingsKey] = mappings;
    f.unit->setFullState(state);
    // Each value is taken on its own: a Boolean as 0 or 1, what is no number is skipped.
    EXPECT_EQ(f.conductor->values.semitone.load(), -12.0f);
    EXPECT_FLOAT_EQ(f.conductor->values.gain.load(), 0.5f);
    // A Boolean counts as a number, so true becomes 1, while the text and the empty array beside
    // it do not.
    EXPECT_EQ(f.conductor->values.shape.load(), 1.0f);
    EXPECT_EQ(f.conductor->values.mix.load(), 0.25f);  // its default
    ASSERT_EQ(f.unit->midiMappings.size(), 1u);
    EXPECT_EQ(f.unit->midiMappings[0].name, "Kept");
    EXPECT_EQ(f.unit->midiMappings[0].cc, 11);
    EXPECT_EQ(f.unit->midiMappings[0].address, 4u);
}

TEST(MIDIMappedParameter, RecordsAndTheirCodedForm) {
    AUInstrumentParameter cutoff("Cutoff", 0, {0, 1}, 1, 0.5f, false, false, "cutoff", 42);
    // MIDI controllers run from 0 to 127, so 128 is the first value refused. 300 must be refused
    // before it is narrowed to a byte, where it would turn into the valid-looking 300 - 256 = 44.
    EXPECT_FALSE(MIDIMappedAUInstrumentParameter::make(128, cutoff));
    EXPECT_FALSE(MIDIMappedAUInstrumentParameter::make(300, cutoff));
    auto mapping = MIDIMappedAUInstrumentParameter::make(127, cutoff);
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->name, "Cutoff");
    EXPECT_EQ(mapping->address, 42u);

    // The dictionary list is keyed by identity; the coded form keeps the identity.
    const auto list = MIDIMappedAUInstrumentParameter::dictFromArray({*mapping});
    // The uuid string is the key, so two mappings with the same name, cc and address can stand
    // side by side in the dictionary.
    ASSERT_EQ(list.count(mapping->uuid.uuidString()), 1u);
    const auto decoded = MIDIMappedAUInstrumentParameter::decoded(mapping->encoded());
    EXPECT_EQ(decoded, *mapping);

    // Large addresses survive the dictionary form.
    MIDIMappedAUInstrumentParameter high("High", 1, (uint64_t(1) << 63) + 2048);
    auto back = MIDIMappedAUInstrumentParameter::make(high.dictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, high.address);

    using Kind = MIDIMappingDecodingError::Kind;
    struct Case {
        const char* what;
        nlohmann::json coded;
        Kind kind;
        std::string key;
    };
    auto good = mapping->encoded();
    // Both helpers work on a copy of the good form, so a case has exactly one fault and does not
    // affect the next.
    auto without = [&](const char* key) {
        auto j = good;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        auto j = good;
        j[key] = value;
        return j;
    };
    // A missing key and an unusable value are different kinds of error, and the error names the
    // key at fault. 256 does not fit a byte while 200 does but exceeds 127; both count as
    // corrupted. An array has no keys at all, so it is reported as lacking uuid.
    const Case cases[] = {
        {"no uuid", without("uuid"), Kind::keyNotFound, "uuid"},
        {"no name", without("name"), Kind::keyNotFound, "name"},
        {"cc 256", with("cc", 256), Kind::dataCorrupted, "cc"},
        {"cc 200", with("cc", 200), Kind::dataCorrupted, "cc"},
        {"cc as text", with("cc", "7"), Kind::dataCorrupted, "cc"},
        {"negative address", with("address", -1), Kind::dataCorrupted, "address"},
        {"bad uuid", with("uuid", "nope"), Kind::dataCorrupted, "uuid"},
        {"not an object", nlohmann::json::array(), Kind::keyNotFound, "uuid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // The result is not needed: getting past this call already means that the broken form
            // was accepted.
            MIDIMappedAUInstrumentParameter::decoded(c.coded);
            ADD_FAILURE() << "decoded";
        } catch (const MIDIMappingDecodingError& error) {
            EXPECT_EQ(error.kind, c.kind);
            EXPECT_EQ(error.key, c.key);
        }
    }
}

TEST(UnitPresets, ListsSplitTheStoreByID) {
    StateFixture f;
    EXPECT_TRUE(f.unit->factoryPresets().empty());
    // The sign of the number decides the list: above zero is a factory preset, below zero a user
    // preset. Zero belongs to neither, so "Zero" appears in no list below.
    f.pool->add(3, "Three", PlistDictionary{});
    f.pool->add(0, "Zero", PlistDictionary{});
    f.pool->add(-2, "Mine", PlistDictionary{});
    f.pool->add(5, "No state", std::nullopt);
    EXPECT_EQ(f.unit->factoryPresets(),
              (std::vector<AUAudioUnitPreset>{{3, "Three"}, {5, "No state"}}));
    EXPECT_EQ(f.unit->userPresets(), (std::vector<AUAudioUnitPreset>{{-2, "Mine"}}));
    // The list of names includes preset 5, but the dictionaries hold just those factory presets
    // that have a state, which leaves number 3.
    EXPECT_EQ(f.unit->factoryPresetDicts()->size(), 1u);
    f.unit->setPresetsPool(nullptr);
    // Without a store the dictionaries are absent, which differs from an empty collection. The
    // preset lists are simply empty.
    EXPECT_FALSE(f.unit->factoryPresetDicts());
    EXPECT_TRUE(f.unit->userPresets().empty());
}

TEST(UnitPresets, SaveAndDeleteUserPresetsWithObservation) {
    StateFixture f;
    f.pool->add(-1, "Pad", PlistDictionary{});
    std::vector<std::pair<size_t, size_t>> changes;
    // The observer is given the list before and after a change. Recording the two sizes is enough
    // to tell a save from a deletion.
    f.unit->userPresetsObservation.add(
        [&](const auto& old, const auto& now) { changes.emplace_back(old.size(), now.size()); });
    f.setReal("semitone", 5);
    // The host passes number 0 and a name already in use. The store picks a negative number and a
    // distinct name that still contains "Pad", so the existing preset is not overwritten.
    f.unit->saveUserPreset({0, "Pad"});
    const auto user = f.unit->userPresets();
    ASSERT_EQ(user.size(), 2u);
    // The host's name, made unique in the store.
    EXPECT_NE(user[1].name, "Pad");
    EXPECT_NE(user[1].name.find("Pad"), std::string::npos);
    EXPECT_LT(user[1].number, 0);
    // A save must be announced once, as a step from one preset to two, and not once for every step
    // taken inside the store.
    EXPECT_EQ(changes, (std::vector<std::pair<size_t, size_t>>{{1, 2}}));
    // The stored state is the unit's.
    const auto state = f.unit->presetState(user[1]);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state->at(TY5_AUv3_Conductor_Base::stateEntryID).get<PlistDictionary>()->at("semitone").get<double>(),
              5.0);

    f.unit->deleteUserPreset(user[1]);
    EXPECT_EQ(f.unit->userPresets().size(), 1u);
    EXPECT_EQ(changes.back(), std::make_pair(size_t(2), size_t(1)));

    // Failures reach the host as preset errors, and a failed save leaves nothing behind.
    f.pool->failSave = true;
    EXPECT_EQ(presetErrorOf([&] { f.unit->saveUserPreset({0, "X"}); }), PresetError::Kind::couldNotCreate);
    // The count is still one, the original "Pad", so whatever the failed save had begun in the
    // store has been taken back.
    EXPECT_EQ(f.unit->userPresets().size(), 1u);
    f.pool->failSave = false;
    // A host name the store cannot keep is refused before anything is imported.
    EXPECT_EQ(presetErrorOf([&] { f.unit->saveUserPreset({0, std::string("X\0Y", 3)}); }),
              PresetError::Kind::couldNotCreate);
    // The refused name was built with an explicit length of 3, so it keeps its zero byte in the
    // middle. Made from a plain literal it would have ended after "X" and been accepted.
    EXPECT_EQ(f.unit->userPresets().size(), 1u);
    // Now the import itself fails, an earlier step than the save above, and the host must see the
    // same kind of error. The deletion and the lookup below fail for another reason: number -77 is
    // not in the store.
    f.pool->failImport = true;
    EXPECT_EQ(presetErrorOf([&] { f.unit->saveUserPreset({0, "X"}); }), PresetError::Kind::couldNotCreate);
    EXPECT_EQ(presetErrorOf([&] { f.unit->deleteUserPreset({-77, "Gone"}); }), PresetError::Kind::couldNotDelete);
    EXPECT_EQ(presetErrorOf([&] { f.unit->presetState({-77, "Gone"}); }), PresetError::Kind::couldNotFindPreset);
    // With the store taken away, even the preset -1 that was there a moment ago gives the same
    // errors as an unknown one. Callers need no separate case for a unit without a store.
    f.unit->setPresetsPool(nullptr);
    EXPECT_EQ(presetErrorOf([&] { f.unit->saveUserPreset({0, "X"}); }), PresetError::Kind::couldNotCreate);
    EXPECT_EQ(presetErrorOf([&] { f.unit->deleteUserPreset({-1, "Pad"}); }), PresetError::Kind::couldNotDelete);
    EXPECT_EQ(presetErrorOf([&] { f.unit->presetState({-1, "Pad"}); }), PresetError::Kind::couldNotFindPreset);
    const PresetError error(PresetError::Kind::couldNotFindPreset);
    EXPECT_EQ(error.domain(), "PresetError");
    EXPECT_EQ(error.code(), 2);
}

TEST(UnitPresets, CurrentPresetAppliesStateAndPostsPresetLoaded) {
    StateFixture f;
    // A factory preset, a user preset with a whole state, and one the store does not know.
    StateFixture source;
    source.setReal("semitone", -7);
    // The states are taken between two changes of the source, so they hold semitone -7 and 4.
    // These differ from one another and from the default 0, which shows which preset was applied
    // last.
    auto userState = *source.unit->fullStateForDocument();
    source.setReal("semitone", 4);
    auto factoryState = *source.unit->fullStateForDocument();
    // The positive number makes this a factory preset and the negative one below a user preset, so
    // both ways of loading are covered.
    f.pool->add(1, "Factory", factoryState);
    f.pool->add(-3, "User", userState);
    NotificationLog log(kPresetLoadedNotification);

    f.unit->setCurrentPreset(AUAudioUnitPreset{1, "Factory"});
    EXPECT_EQ(f.conductor->values.semitone.load(), 4.0f);
    f.unit->setCurrentPreset(AUAudioUnitPreset{-3, "User"});
    EXPECT_EQ(f.conductor->values.semitone.load(), -7.0f);
    ASSERT_EQ(log.count(), 2u);
    // The second notification belongs to the user preset. It carries the name and number both as
    // plain values and as a whole preset, and the conductor's ID tells several instruments apart.
    const auto n = log.received()[1];
    EXPECT_EQ(n.name, "presetLoaded");
    EXPECT_EQ(*n.value<std::string>("presetName"), "User");
    EXPECT_EQ(*n.value<int64_t>("presetNumber"), -3);
    EXPECT_EQ(*n.value<std::string>("conductorID"), f.conductor->conductorID().uuidString());
    EXPECT_EQ(*n.value<AUAudioUnitPreset>("preset"), (AUAudioUnitPreset{-3, "User"}));
    EXPECT_EQ(f.unit->currentPreset(), (AUAudioUnitPreset{-3, "User"}));
    // The full state carries the current preset's name and number.
    const auto state = f.unit->fullState();
    // The preset's identity is saved along with the sound, so a host that restores the state can
    // also show which preset was in use.
    EXPECT_EQ(*state->at("name").get<std::string>(), "User");
    EXPECT_EQ(*state->at("preset-number").get<int64_t>(), -3);

    platform::CapturingConsole console;
    // The store does not know number -9. The call does not throw; it reports to the console, posts
    // nothing and leaves both the current preset and the values as they were. The preset may
    // therefore not be changed before its state has been found.
    f.unit->setCurrentPreset(AUAudioUnitPreset{-9, "Lost"});
    EXPECT_TRUE(console.contains("Unable to restore set for preset -9 - Lost: "));
    EXPECT_EQ(log.count(), 2u);
    EXPECT_EQ(f.unit->currentPreset(), (AUAudioUnitPreset{-3, "User"}));
    EXPECT_EQ(f.conductor->values.semitone.load(), -7.0f);

    // Clearing the preset is not a load, so it posts no notification and the count stays at two.
    f.unit->setCurrentPreset(std::nullopt);
    EXPECT_FALSE(f.unit->currentPreset());
    EXPECT_EQ(log.count(), 2u);
}

TEST(ConductorProtocols, StandaloneRule) {
    // A bundle counts as hosted when its identifier contains "-AU" anywhere, so "-AUv3" in the
    // middle counts too. The match is case-sensitive, which leaves "-au" standalone, and so does a
    // missing identifier.
    EXPECT_TRUE(isStandaloneBundleIdentifier(std::nullopt));
    EXPECT_TRUE(isStandaloneBundleIdentifier(std::string("com.example.synth")));
    EXPECT_FALSE(isStandaloneBundleIdentifier(std::string("com.example.synth-AU")));
    EXPECT_FALSE(isStandaloneBundleIdentifier(std::string("com.example-AUv3.synth")));
    EXPECT_TRUE(isStandaloneBundleIdentifier(std::string("com.example.synth-au")));
    // The misspelled protocol names are the same classes.
    static_assert(std::is_same_v<AUV3EffectCondcutor, AUV3EffectConductor>);
    // Checked while compiling: the two spellings must name one type, so a class derived under
    // either name fits code that expects the other.
    static_assert(std::is_same_v<AUV3SequencerCondcutor, AUV3SequencerConductor>);
}

}  // namespace
