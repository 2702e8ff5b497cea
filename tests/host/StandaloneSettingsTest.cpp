// The user-defaults file and the standalone settings record: defaults, stored form, key-by-key
// decoding and survival of a malformed or foreign file.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "host/StandaloneSettings.h"
#include "host/UserDefaults.h"
#include "platform/foundation/Console.h"
#include "tests/testsupport/Scratch.h"

using namespace vantor;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// Exercises a key-value store kept in a property-list file, and the settings record saved in it as
// one dictionary under "appSettings". Tests that need a file build a Store, whose scratch folder
// gives them a path of their own. Values are mostly written through one UserDefaults object and
// read back through a second one opened on the same file, so a value that stayed in memory would
// not pass. The decoding test works on dictionaries alone: it takes a fully changed record, spoils
// one key at a time and compares the whole decoded record.
struct Store {
    // Must stay above file: members are initialised in declaration order, and the path of file is
    // built from dir.
    testsupport::ScratchDir dir{"tessaly-defaults"};
    platform::URL file = platform::URL(dir.path("config/tessaly/standard.plist"));
};

// Gives each field a value other than its default, so a field lost in saving or decoding shows up
// as a difference instead of passing as the default.
AudioInstrumentAppSettings changedRecord() {
    AudioInstrumentAppSettings s;
    // Also turns backgroundAudio on, which is why the stored form below holds true for it although
    // no line here sets it.
    s.setAlwaysOn(true);
    s.setBufferSize(256);
    s.setKeyboardOctave(-2);
    s.setNumberOfKeys(49);
    s.setKeyColorChoice(1);
    s.setKeyLabelsEnabled(true);
    s.setOnScreenKeyboardVelocity(3);
    // The arguments are id, controller number and name, in that order, as the stored form below
    // shows.
    s.setMidiMappings({MIDIMapBasic(7, 74, "Cutoff"), MIDIMapBasic(12, 1, "Mod")});
    s.setMIDIChannel(3);
    s.incrementLaunchCount();
    return s;
}

}  // namespace

// Covers the typed values, a removal and the choice of the standard path. The path part changes an
// environment variable of the whole process and has to put it back before the test ends.
TEST(UserDefaults, StoresTypedValuesInTheConfigurationFolder) {
    Store store;
    {
        // The inner block ends the writer's life before the file is opened again, so what is read
        // afterwards comes from disk.
        UserDefaults defaults(store.file);
        EXPECT_FALSE(defaults.object("a"));
        EXPECT_TRUE(defaults.set("a", PlistValue(int64_t(5))));
        EXPECT_TRUE(defaults.set("d", PlistValue(PlistDictionary{{"x", PlistValue(true)}})));
        // Set and then removed in the same session: the removal has to reach the file as well, or
        // "gone" would return on the reread.
        EXPECT_TRUE(defaults.set("gone", PlistValue("soon")));
        EXPECT_TRUE(defaults.removeObject("gone"));
    }
    UserDefaults reread(store.file);
    EXPECT_EQ(reread.object("a"), PlistValue(int64_t(5)));
    EXPECT_EQ(reread.dictionary("d"), (PlistDictionary{{"x", PlistValue(true)}}));
    EXPECT_FALSE(reread.dictionary("a"));  // not a dictionary
    EXPECT_FALSE(reread.object("gone"));

    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid after the setenv
    // calls below.
    const std::string savedText = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(UserDefaults::standardFile().path(), "/somewhere/config/tessaly/standard.plist");
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    // A relative value is passed over in favour of the .config folder. Only the tail of the path
    // is compared, since the part before it depends on the machine.
    EXPECT_NE(UserDefaults::standardFile().path().find("/.config/tessaly/standard.plist"), std::string::npos);
    // A variable that was not set before is removed again, not left behind as an empty string.
    if (saved)
        setenv("XDG_CONFIG_HOME", savedText.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(UserDefaults, AMalformedOrForeignFileIsAnEmptyStoreThatTheNextWriteReplaces) {
    // Four kinds of unusable content: plain text, an XML header with nothing after it, a
    // well-formed property list whose root is an array instead of a dictionary, and a binary
    // header followed by bytes that form no list.
    for (const std::string& content : {std::string("not a property list"), std::string("<?xml version=\"1.0\"?>"),
                                      std::string("<plist version=\"1.0\"><array><integer>1</integer></array></plist>"),
                                      std::string("bplist00\xff\xff\xff", 11)}) {
        Store store;
        store.dir.write("config/tessaly/standard.plist", content);
        // Capturing starts before the store is opened, so the message is caught whether the file
        // is read on construction or on the first lookup.
        platform::CapturingConsole console;
        UserDefaults defaults(store.file);
        EXPECT_FALSE(defaults.object("appSettings"));
        // Exactly one line: the bad file is reported, and the lookup does not report it a second
        // time.
        EXPECT_EQ(console.lines().size(), 1u);
        EXPECT_TRUE(defaults.set("k", PlistValue(int64_t(1))));
        // Read through a new object, which proves that the write replaced the bad content on disk.
        EXPECT_EQ(UserDefaults(store.file).object("k"), PlistValue(int64_t(1)));
    }
}

TEST(StandaloneSettings, FreshInstallGivesNoRecordAndTheDefaults) {
    Store store;
    UserDefaults defaults(store.file);
    // An empty result lets the caller tell "nothing stored yet" from a stored record that happens
    // to equal the defaults.
    EXPECT_FALSE(AudioInstrumentAppSettings::fromUserDefaults(defaults));
    const AudioInstrumentAppSettings s;
    EXPECT_FALSE(s.alwaysOn);
    EXPECT_FALSE(s.backgroundAudio);
    EXPECT_EQ(s.bufferSize, 512u);
    EXPECT_EQ(s.keyboardOctave, 0);
    EXPECT_EQ(s.numberOfKeys, 25);
    EXPECT_EQ(s.keyColorChoice, 0);
    EXPECT_FALSE(s.keyLabelsEnabled);
    EXPECT_EQ(s.onScreenKeyboardVelocity, 0);
    EXPECT_TRUE(s.midiMappings.empty());
    EXPECT_FALSE(s.midiChannel);
    EXPECT_EQ(s.numberOfLaunches, 0);
    // Something that is not a dictionary under the key is no record either.
    defaults.set("appSettings", PlistValue("text"));
    EXPECT_FALSE(AudioInstrumentAppSettings::fromUserDefaults(defaults));
}

TEST(StandaloneSettings, StoredFormAndRoundTrip) {
    Store store;
    UserDefaults defaults(store.file);
    const AudioInstrumentAppSettings record = changedRecord();
    // ASSERT rather than EXPECT, because the next statement dereferences the stored dictionary and
    // needs the save to have worked.
    ASSERT_TRUE(record.saveToUserDefaults(defaults));

    const PlistDictionary stored = *UserDefaults(store.file).dictionary("appSettings");
    // The dictionaries are compared whole, so an extra key, a missing key or a changed type fails
    // too. A renamed key here would mean that files already written no longer decode fully.
    const PlistDictionary expected{
        {"alwaysOn", PlistValue(true)},
        {"backgroundAudio", PlistValue(true)},
        {"bufferSize", PlistValue(int64_t(256))},
        {"keyboardOctave", PlistValue(int64_t(-2))},
        {"numberOfKeys", PlistValue(int64_t(49))},
        {"keyColorChoice", PlistValue(int64_t(1))},
        {"keyLabelsEnabled", PlistValue(true)},
        {"onScreenKeyboardVelocity", PlistValue(int64_t(3))},
        {"midiMappings",
         PlistValue(PlistArray{
             PlistDictionary{{"id", PlistValue(int64_t(7))}, {"cc", PlistValue(int64_t(74))}, {"name", PlistValue("Cutoff")}},
             PlistDictionary{{"id", PlistValue(int64_t(12))}, {"cc", PlistValue(int64_t(1))}, {"name", PlistValue("Mod")}}})},
        {"midiChannel", PlistValue(int64_t(3))},
        {"numberOfLaunches", PlistValue(int64_t(1))},
    };
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(AudioInstrumentAppSettings::fromUserDefaults(UserDefaults(store.file)), record);

    // No channel: the key is absent and reads back as none.
    AudioInstrumentAppSettings omni = record;
    // The same file already holds channel 3 from the first save. The key can only be absent
    // afterwards if saving replaces the whole dictionary instead of merging into the old one.
    omni.setMIDIChannel(std::nullopt);
    ASSERT_TRUE(omni.saveToUserDefaults(defaults));
    EXPECT_EQ(UserDefaults(store.file).dictionary("appSettings")->count("midiChannel"), 0u);
    EXPECT_FALSE(AudioInstrumentAppSettings::fromUserDefaults(UserDefaults(store.file))->midiChannel);
}

TEST(StandaloneSettings, AMissingOrMalformedKeyFallsBackAloneAndKeepsTheOthers) {
    const AudioInstrumentAppSettings record = changedRecord();
    // Starts from a complete dictionary, so the single key each case alters is the only reason for
    // a fallback.
    const PlistDictionary good = *record.settingsAsDictionary();
    const AudioInstrumentAppSettings defaults;
    struct Case {
        const char* key;
        std::optional<PlistValue> value;  // none: the key is removed
        // Edits a copy of the full record into what decoding should give; the fields it leaves
        // alone must survive.
        std::function<void(AudioInstrumentAppSettings&)> expect;
    };
    // Integers must fit their field: 300 and -1 are refused for numberOfKeys. A real counts only
    // when whole, so 36.0 gives 36 and 36.5 falls back. Kinds are not converted: the text "1024"
    // is no size, the integer 1 is no switch and true is no channel. 1e300 and NaN must be refused
    // before a cast, which would be undefined in C++.
    const std::vector<Case> cases = {
        {"numberOfLaunches", std::nullopt, [&](auto& s) { s.numberOfLaunches = defaults.numberOfLaunches; }},
        {"numberOfKeys", PlistValue(int64_t(300)), [&](auto& s) { s.numberOfKeys = defaults.numberOfKeys; }},
        {"numberOfKeys", PlistValue(int64_t(-1)), [&](auto& s) { s.numberOfKeys = defaults.numberOfKeys; }},
        {"numberOfKeys", PlistValue(36.0), [](auto& s) { s.numberOfKeys = 36; }},
        {"numberOfKeys", PlistValue(36.5), [&](auto& s) { s.numberOfKeys = defaults.numberOfKeys; }},
        {"bufferSize", PlistValue(int64_t(-64)), [&](auto& s) { s.bufferSize = defaults.bufferSize; }},
        {"bufferSize", PlistValue("1024"), [&](auto& s) { s.bufferSize = defaults.bufferSize; }},
        {"alwaysOn", PlistValue(int64_t(1)), [&](auto& s) { s.alwaysOn = defaults.alwaysOn; }},
        {"keyboardOctave", PlistValue(1e300), [&](auto& s) { s.keyboardOctave = defaults.keyboardOctave; }},
        {"keyColorChoice", PlistValue(std::nan("")), [&](auto& s) { s.keyColorChoice = defaults.keyColorChoice; }},
        {"midiChannel", PlistValue(int64_t(256)), [](auto& s) { s.midiChannel = std::nullopt; }},
        {"midiChannel", PlistValue(true), [](auto& s) { s.midiChannel = std::nullopt; }},
        {"midiMappings", PlistValue("none"), [](auto& s) { s.midiMappings.clear(); }},
        // One bad mapping is dropped, the good ones stay.
        {"midiMappings",
         PlistValue(PlistArray{
             PlistDictionary{{"id", PlistValue(int64_t(7))}, {"cc", PlistValue(int64_t(74))}, {"name", PlistValue("Cutoff")}},
             PlistDictionary{{"id", PlistValue(int64_t(8))}, {"cc", PlistValue(int64_t(300))}, {"name", PlistValue("Bad")}},
             PlistDictionary{{"id", PlistValue(int64_t(9))}, {"name", PlistValue("No cc")}},
             PlistValue("not a mapping")}),
         [](auto& s) { s.midiMappings = {MIDIMapBasic(7, 74, "Cutoff")}; }},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so changes do not add up.
        PlistDictionary d = good;
        if (c.value)
            d[c.key] = *c.value;
        else
            d.erase(c.key);
        AudioInstrumentAppSettings expected = record;
        c.expect(expected);
        EXPECT_EQ(AudioInstrumentAppSettings::fromDictionary(d), expected) << c.key;
    }
    // An empty dictionary still decodes to a record, made of defaults, whereas a missing
    // "appSettings" key gives no record at all.
    EXPECT_EQ(AudioInstrumentAppSettings::fromDictionary({}), defaults);
}

TEST(StandaloneSettings, RecordOperations) {
    AudioInstrumentAppSettings s;
    s.setAlwaysOn(true);
    EXPECT_TRUE(s.alwaysOn);
    EXPECT_TRUE(s.backgroundAudio);
    s.setAlwaysOn(false);
    EXPECT_FALSE(s.alwaysOn);
    EXPECT_TRUE(s.backgroundAudio);  // left as it was
    // Starts from a fresh record to show that switching off does not turn backgroundAudio on
    // either.
    AudioInstrumentAppSettings t;
    t.setAlwaysOn(false);
    EXPECT_FALSE(t.backgroundAudio);
    t.incrementLaunchCount();
    t.incrementLaunchCount();
    EXPECT_EQ(t.numberOfLaunches, 2);
    AudioInstrumentAppSettings copy = t;
    copy.incrementLaunchCount();
    EXPECT_EQ(t.numberOfLaunches, 2);  // copies are independent
    // A stored count at the largest integer stays there.
    auto stored = AudioInstrumentAppSettings::fromDictionary(
        {{"numberOfLaunches", PlistValue(std::numeric_limits<int64_t>::max())}});
    // The count stops at the limit, because adding one more would overflow a signed integer, which
    // is undefined.
    stored.incrementLaunchCount();
    EXPECT_EQ(stored.numberOfLaunches, std::numeric_limits<int64_t>::max());
}
