// Unique names and ids, preset records, the dictionary saver and the bank renumbering.
#include <gtest/gtest.h>

#include <limits>

#include "tests/testsupport/presets/PresetTestSupport.h"
#include "presets/Uniquifier.h"

using namespace testsupport;

// Each row lists the ids in use and the next one expected. A positive id goes one above the
// largest and a negative one goes one below the smallest, so gaps stay open: {3, 1} gives 4, not
// 2. Ids of the other sign have no effect, so {5, 7} still gives -1. In the last two rows one more
// step from the extreme value would overflow int64_t, so the result follows from the other id: 1
// gives 2, and -1 gives -2.
TEST(Uniquifier, SafeIDs) {
    const int64_t maxID = std::numeric_limits<int64_t>::max(), minID = std::numeric_limits<int64_t>::min();
    struct Case {
        std::vector<int64_t> ids;
        bool negative;
        int64_t expected;
    } cases[] = {
        {{}, false, 1},          {{0, 1, 2}, false, 3},   {{3, 1}, false, 4},      {{1, 5}, false, 6},
        {{}, true, -1},          {{5, 7}, true, -1},      {{-1, -3, 2}, true, -4}, {{-4}, true, -5},
        {{maxID, 1}, false, 2},  {{minID, -1}, true, -2},
    };
    for (const auto& c : cases) {
        int64_t id = Uniquifier::getSafeID(c.ids, c.negative);
        EXPECT_EQ(id, c.expected) << ::testing::PrintToString(c.ids) << " negative " << c.negative;
    }
}

// A free name comes back trimmed but otherwise as given, and the comparison heeds case, so "pad"
// does not clash with "Pad". A taken name has its trailing number counted up, negative numbers
// included: "Pad -3" passes the taken "Pad -2" and ends at "Pad -1". A number that cannot grow
// within int64_t counts as part of the text, so " 1" goes behind it. The same holds for a name
// that is nothing but a number, as "7" becomes "7 1".
TEST(Uniquifier, UniqueNames) {
    struct Case {
        std::string name;
        std::vector<std::string> taken;
        // Text to append instead of a number. It is appended again until the name is free: "Pad"
        // and "Pad copy" are taken, so the result is "Pad copy copy".
        std::optional<std::string> adding;
        std::string expected;
    } cases[] = {
        {"User Bank", {"User Bank"}, {}, "User Bank 1"},
        {"User Bank", {"User Bank", "User Bank 1"}, {}, "User Bank 2"},
        {"  Pad \n", {}, {}, "Pad"},
        {"Pad", {"Pad"}, {}, "Pad 1"},
        {"Pad 3", {"Pad 3"}, {}, "Pad 4"},
        {"Pad -3", {"Pad -3", "Pad -2"}, {}, "Pad -1"},
        {"Pad", {"Pad", "Pad copy"}, std::string(" copy"), "Pad copy copy"},
        {"Soft   Keys    2", {"Soft   Keys    2"}, {}, "Soft Keys 2"},
        {"pad", {"Pad"}, {}, "pad"},
        {"Bass", {"Bass"}, std::string(), "Bass 1"},  // empty added text: counted instead
        {"Pad 9223372036854775807", {"Pad 9223372036854775807"}, {}, "Pad 9223372036854775807 1"},
        {"Pad 99999999999999999999", {"Pad 99999999999999999999"}, {}, "Pad 99999999999999999999 1"},
        {"7", {"7"}, {}, "7 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Uniquifier::getUniqueName(c.name, c.taken, c.adding), c.expected) << "'" << c.name << "'";
}

// The number must be stored as an integer and the name as a string. Nothing is converted, so 7.0,
// "7" and true are all refused, and a missing key is refused like one of the wrong type. The sign
// of the number does not matter.
TEST(PresetFromDictionary, TypeRulesOfTheTwoKeys) {
    struct Case {
        const char* what;
        PlistDictionary dict;
        bool valid;
    } cases[] = {
        {"both", presetDict(7, "Pad"), true},
        {"number as text", {{"preset-number", PlistValue("7")}, {"name", PlistValue("Pad")}}, false},
        {"number as real", {{"preset-number", PlistValue(7.0)}, {"name", PlistValue("Pad")}}, false},
        {"number as Boolean", {{"preset-number", PlistValue(true)}, {"name", PlistValue("Pad")}}, false},
        {"name as number", {{"preset-number", PlistValue(7)}, {"name", PlistValue(1)}}, false},
        {"no name", {{"preset-number", PlistValue(7)}}, false},
        {"no number", {{"name", PlistValue("Pad")}}, false},
        {"negative", presetDict(-12, "Lead"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(PresetFromDictionary::make(c.dict) != nullptr, c.valid) << c.what;
}

TEST(PresetFromDictionary, KeepsTheDictionaryAndUpdatesOnlyItsTwoKeys) {
    const auto source = presetDict(7, "Pad");
    auto preset = PresetFromDictionary::make(source);
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->id(), 7);
    EXPECT_EQ(preset->name(), "Pad");
    EXPECT_FALSE(preset->midiNumber());
    EXPECT_EQ(*preset->dictionary(), source);

    preset->setId(9);
    preset->setName("Pad X");
    // The MIDI number is kept beside the dictionary. The expected dictionary below has no change
    // for it, so a setter that wrote it into a key would fail the comparison.
    preset->setMidiNumber(3);
    auto expected = source;
    expected["preset-number"] = PlistValue(9);
    expected["name"] = PlistValue("Pad X");
    EXPECT_EQ(*preset->dictionary(), expected);

    // Given name and id stay beside the dictionary's own until the next set.
    PresetFromDictionary given(presetDict(1, "Other"), "Mine", 5);
    EXPECT_EQ(given.name(), "Mine");
    EXPECT_EQ(*given.dictionary()->at("name").get<std::string>(), "Other");
    given.setName("Now");
    EXPECT_EQ(*given.dictionary()->at("name").get<std::string>(), "Now");

    // The copy gets its own dictionary with the new name and id. Passing no MIDI number leaves the
    // copy without one, although the source holds 3. The later check on the source would fail if
    // both presets shared one dictionary.
    auto copy = preset->duplicate("Pad 2", 12, std::nullopt);
    ASSERT_TRUE(copy);
    auto copyExpected = expected;
    copyExpected["name"] = PlistValue("Pad 2");
    copyExpected["preset-number"] = PlistValue(12);
    EXPECT_EQ(*copy->dictionary(), copyExpected);
    EXPECT_FALSE(copy->midiNumber());
    EXPECT_EQ(*preset->dictionary(), expected);
    // Without a dictionary there is nothing to copy, so the result is null.
    EXPECT_FALSE(PresetFromDictionary(std::nullopt, "x", 1).duplicate("y", 2, 1));
}

TEST(PresetFile, RoundTripsOpaqueKeysByteForByte) {
    testsupport::ScratchDir dir;
    // 0.1 + 0.2 is 0.30000000000000004 as a double, so a writer that rounds to fewer digits would
    // not give the same value back.
    auto state = presetDict(-5, "Keys", 0.1 + 0.2);
    // These values are easy to damage on the way through a file: markup characters that need
    // escaping, data with a zero byte, a date, and a real so small that it is subnormal.
    state["stateDictionaryExtended"] = PlistValue(PlistDictionary{
        {"layer1SoundID", PlistValue(int64_t(12))},
        {"presetDescription", PlistValue("warm <pad> & bell")},
        {"blob", PlistValue(platform::PlistData{0, 255, 7})},
        {"when", PlistValue(platform::PlistDate{700000000})},
        {"gain", PlistValue(-1e-310)}});
    auto preset = PresetFromDictionary::make(state);
    const platform::URL url(dir.path("preset-5.oxalPreset"));
    {
        platform::CapturingConsole console;
        ASSERT_TRUE(preset->save(url));
        EXPECT_EQ(console.lines(), (std::vector<std::string>{"trying to save Keys to file://" + url.path(),
                                                             "saved Keys to " + url.path()}));
    }
    // Saving what was just loaded must give the same bytes. This covers key order and number
    // formatting, which comparing dictionaries would not show.
    const std::string first = testsupport::readBytes(url.path());
    auto back = PresetFromDictionary::make(url);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->dictionary(), state);
    ASSERT_TRUE(back->save(url));
    EXPECT_EQ(testsupport::readBytes(url.path()), first);

    // A binary file reads like its XML twin.
    platform::writePropertyList(PlistValue(state), platform::URL(dir.path("bin.oxalPreset")),
                                platform::PropertyListFormat::binary);
    auto binary = PresetFromDictionary::make(platform::URL(dir.path("bin.oxalPreset")));
    ASSERT_TRUE(binary);
    EXPECT_EQ(*binary->dictionary(), state);

    EXPECT_FALSE(PresetFromDictionary(std::nullopt, "x", 1).save(url));
    // Half a file must give no preset at all, not one with part of its state.
    dir.write("broken.oxalPreset", first.substr(0, first.size() / 2));
    EXPECT_FALSE(PresetFromDictionary::make(platform::URL(dir.path("broken.oxalPreset"))));
}

TEST(DictionarySaver, NamesUnnamedFilesAndReportsFailures) {
    testsupport::ScratchDir dir;
    platform::CapturingConsole console;
    const platform::URL url(dir.path("x.plist"));
    EXPECT_TRUE(DictionarySaver::save({{"v", PlistValue(1)}}, url));
    EXPECT_EQ(console.lines().front(), "trying to save unnamed dictionary file to file://" + url.path());
    console.clear();
    // The parent folder does not exist, so the write fails. The caller learns it from the false
    // result, and the reason goes to the console as the second line.
    EXPECT_FALSE(DictionarySaver::save({{"v", PlistValue(1)}}, platform::URL(dir.path("missing/x.plist"))));
    ASSERT_EQ(console.lines().size(), 2u);
    EXPECT_NE(console.lines()[1].find("couldn't be saved"), std::string::npos);
}

// A preset's new number is its 1-based place in the bank's list. In the first row 40 becomes 1 and
// 13 becomes 3, while place 2 stays reserved for 7, which has no dictionary here. 99 is not
// listed, so it follows the list as 4, and the list grows to {1, 2, 3, 4}. In the row of fours,
// the first two presets take places 1 and 2 and the third goes behind them as 3.
TEST(PresetDictionaryConverter, RenumbersByListPositionAndNumbersTheRestAfterIt) {
    struct Case {
        std::vector<int64_t> list;
        std::vector<int64_t> presets;
        std::vector<int64_t> expectedList;
        std::vector<int64_t> expectedNumbers;
    } cases[] = {
        {{40, 7, 13}, {13, 40, 99}, {1, 2, 3, 4}, {3, 1, 4}},
        {{}, {5, 6}, {1, 2}, {1, 2}},
        {{4, 4}, {4, 4, 4}, {1, 2, 3}, {1, 2, 3}},  // one position per preset
        {{1, 2, 3}, {}, {1, 2, 3}, {}},
    };
    for (const auto& c : cases) {
        std::vector<PlistDictionary> dicts;
        for (int64_t n : c.presets) dicts.push_back(presetDict(n, "P" + std::to_string(n)));
        auto source = bankDict(9, "Bank", c.list, dicts, 4);
        auto converted = PresetDictionaryConverter::make(source);
        ASSERT_TRUE(converted);
        EXPECT_EQ(numbersOf(converted->dictionary), c.expectedList);
        // Collected in array order. The expected {3, 1, 4} therefore also shows that the
        // dictionaries stay where they were and are not sorted by new number.
        std::vector<int64_t> numbers;
        for (const auto& d : *converted->dictionary.at("presetDictionaries").get<PlistArray>()) {
            numbers.push_back(*d.get<PlistDictionary>()->at("preset-number").get<int64_t>());
            EXPECT_TRUE(d.get<PlistDictionary>()->count("stateDictionary"));
        }
        EXPECT_EQ(numbers, c.expectedNumbers);
        EXPECT_EQ(converted->dictionary.at("midiNumber"), PlistValue(4));
        EXPECT_EQ(converted->dictionary.at("name"), PlistValue("Bank"));
    }
    auto noList = bankDict(1, "B", {});
    noList.erase("presetNumbers");
    EXPECT_FALSE(PresetDictionaryConverter::make(noList));
    auto textList = bankDict(1, "B", {});
    // A single list entry of the wrong type refuses the whole bank, just as a missing list does.
    textList["presetNumbers"] = PlistValue(PlistArray{PlistValue("1")});
    EXPECT_FALSE(PresetDictionaryConverter::make(textList));
}
