// Banks and the bank file, collections, and the in-memory bank set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/testsupport/presets/PresetTestSupport.h"
#include "platform/foundation/Error.h"
#include "presets/TemporaryLocalPresetBanks.h"

using namespace testsupport;
using platform::CapturingConsole;
using platform::URL;

namespace {

// Gives each test a scratch folder and a pool holding presets 3, 9 and 12 in that order. Tests
// reach them by place, so held[0] is 3, held[1] is 9 and held[2] is 12 until one is removed.
struct PoolFixture : ::testing::Test {
    std::shared_ptr<TestPool> pool = std::make_shared<TestPool>();
    testsupport::ScratchDir dir;
    void SetUp() override {
        pool->add(3, "Three");
        pool->add(9, "Nine");
        pool->add(12, "Twelve");
    }
    // Builds a bank directly from a list of numbers, without checking them against the pool, so a
    // test can list a preset that does not exist. Its file goes to the scratch folder and is named
    // after the id: id 5 gives bank5.
    PresetBankPtr bank(std::vector<int64_t> numbers, int64_t id = 5) {
        return std::make_shared<PresetBank>(id, std::nullopt, "Strings", pool, std::move(numbers), true, true,
                                            kBankSuffix, std::nullopt, URL(dir.root().string()));
    }
    // With both flags off the bank is read from its list of numbers. Either flag makes the
    // embedded preset dictionaries the source instead: readDicts keeps their ids, while import
    // asks for new ones.
    PresetBankPtr read(const PlistDictionary& dict, std::optional<uint8_t> midi = std::nullopt, bool import = false,
                       bool readDicts = false) {
        return PresetBank::fromDictionary(dict, pool, kBankSuffix, midi, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, import, readDicts);
    }
};

using Banks = PoolFixture;
using Collections = PoolFixture;

}  // namespace

TEST_F(Banks, WritesTheBankFileWithItsSevenKeys) {
    auto b = bank({3, 7, 12});
    CapturingConsole console;
    auto url = b->save();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), dir.path("bank5.oxalPresetBank"));
    auto file = readPlist(url->path());
    std::vector<std::string> keys;
    for (const auto& [k, v] : file) keys.push_back(k);
    // No MIDI number is set yet, so six keys are written. The seventh, midiNumber, appears only
    // after setMidiNumber below.
    EXPECT_EQ(keys, (std::vector<std::string>{"canEditBank", "canEditPresets", "id", "name", "presetDictionaries",
                                              "presetNumbers"}));
    EXPECT_EQ(numbersOf(file), (std::vector<int64_t>{3, 7, 12}));  // 7 stays listed
    const auto& dicts = *file.at("presetDictionaries").get<PlistArray>();
    // Three numbers but two dictionaries: the pool has no preset 7, so there is nothing to embed
    // for it. The two lists therefore cannot be matched up by index.
    ASSERT_EQ(dicts.size(), 2u);
    EXPECT_EQ(*dicts[0].get<PlistDictionary>(), *pool->getDictionary(3));
    EXPECT_TRUE(console.contains("Error: Could not find preset 7 on "));
    b->setMidiNumber(4);
    b->save();
    EXPECT_EQ(readPlist(url->path()).at("midiNumber"), PlistValue(4));

    // Built without a folder to save in, the bank has no place for a file. Saving then returns
    // nothing and also stays silent, so callers must look at the result.
    auto nowhere = std::make_shared<PresetBank>(5, std::nullopt, "X", pool, std::vector<int64_t>{}, true, true,
                                                kBankSuffix);
    console.clear();
    EXPECT_FALSE(nowhere->save());
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(Banks, ReadingFollowsTheTypeRules) {
    // 300 does not fit the uint8_t that carries MIDI numbers. A bare cast would make it 44 (300 -
    // 256), a valid-looking number, so the value has to be dropped before conversion.
    auto dict = bankDict(6, "Keys", {3, 12}, {}, 300);
    auto b = read(dict);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->canEditBank());
    EXPECT_TRUE(b->canEditPresets());
    EXPECT_FALSE(b->midiNumber());  // 300 is no MIDI number
    EXPECT_EQ(b->presetNumbers(), (std::vector<int64_t>{3, 12}));
    EXPECT_EQ(*read(bankDict(6, "Keys", {}, {}, 7), 2)->midiNumber(), 2);  // the argument wins

    dict["canEditBank"] = PlistValue(false);
    dict["canEditPresets"] = PlistValue(1);  // not a Boolean: true
    dict["midiNumber"] = PlistValue(8);
    b = read(dict);
    EXPECT_FALSE(b->canEditBank());
    EXPECT_TRUE(b->canEditPresets());
    EXPECT_EQ(*b->midiNumber(), 8);

    CapturingConsole console;
    // The pool has no preset 4 yet, so reading drops both fours and keeps 3. This differs from the
    // constructor, which keeps unknown numbers. Once the pool has a 4, the first one stays and the
    // second is reported as a duplicate.
    b = read(bankDict(6, "Keys", {4, 4, 3}));
    EXPECT_EQ(b->presetNumbers(), (std::vector<int64_t>{3}));
    pool->add(4, "Four");
    b = read(bankDict(6, "Keys", {4, 4}));
    EXPECT_EQ(b->presetNumbers(), (std::vector<int64_t>{4}));
    EXPECT_TRUE(console.contains("bank Keys already contains a preset number 4"));

    // Each row spoils one key of an otherwise valid dictionary. A null value stands for removing
    // the key, since the loop erases instead of assigning when it sees one.
    struct Bad {
        const char* what;
        const char* key;
        PlistValue value;
        const char* diagnostic;
    } bad[] = {
        {"no presetDictionaries", "presetDictionaries", PlistValue(), "dictionary: no dictionary"},
        {"id as text", "id", PlistValue("6"), "oldID: no old id"},
        {"name as number", "name", PlistValue(1), "name: no name"},
        {"presetDictionaries of text", "presetDictionaries", PlistValue(PlistArray{PlistValue("x")}), "no dictionary"},
    };
    for (const auto& c : bad) {
        auto d = bankDict(6, "Keys", {3});
        if (c.value.isNull())
            d.erase(c.key);
        else
            d[c.key] = c.value;
        console.clear();
        EXPECT_FALSE(read(d, std::nullopt, false, false)) << c.what;
        EXPECT_FALSE(read(d, std::nullopt, true, true)) << c.what;
        // The two reads above, one plain and one importing, must each fail with the general
        // message, hence 2. The console is cleared for each row so that counts do not add up
        // across rows.
        EXPECT_EQ(console.count("error creating presetBank..."), 2u) << c.what;
        EXPECT_TRUE(console.contains(c.diagnostic)) << c.what;
    }
    console.clear();
    // Importing takes presets from the embedded dictionaries alone. Preset 3 is in the list and in
    // the pool, yet the bank comes out empty because no dictionary was supplied; that is logged
    // but does not make the read fail.
    b = read(bankDict(6, "Keys", {3}), std::nullopt, true, false);
    EXPECT_TRUE(b->presetNumbers().empty());
    EXPECT_TRUE(console.contains("ERROR: importFlag set but no presets in dictionary!"));
}

TEST_F(Banks, ImportingReadsPresetDictionariesThroughThePool) {
    // The listed number 999 must not show up in either result, because the dictionaries are read
    // in place of the list. The third dictionary has no preset keys and has to be skipped without
    // spoiling the other two.
    auto dict = bankDict(6, "Keys", {999}, {presetDict(3, "Three again"), presetDict(50, "Fifty"), {{"x", PlistValue(1)}}});
    CapturingConsole console;
    auto plain = read(dict, std::nullopt, false, true);  // ids kept: 3 exists, 50 joins
    EXPECT_EQ(plain->presetNumbers(), (std::vector<int64_t>{3, 50}));
    // Counted before the second read, since the console is not cleared between the two.
    EXPECT_EQ(console.count("error importing preset womp womp - not adding to this bank"), 1u);
    auto imported = read(dict, std::nullopt, true, false);  // new ids from the pool
    // Even preset 3, which the pool already has, gets a new id here. New ids run downwards from
    // -1, which keeps them apart from the positive ones.
    EXPECT_EQ(imported->presetNumbers(), (std::vector<int64_t>{-1, -2}));
}

TEST_F(Banks, AddCullRemoveDeleteAndMove) {
    auto b = bank({3, 9, 12});
    CapturingConsole console;
    // A preset must be new to the bank and known to its pool. Preset 3 fails the first condition
    // and 77 the second, and each has its own message.
    EXPECT_FALSE(b->addPreset(pool->held[0]));
    EXPECT_TRUE(console.contains("bank Strings already contains a preset number 3"));
    EXPECT_FALSE(b->addPreset(PresetFromDictionary::make(presetDict(77, "Stranger"))));
    EXPECT_TRUE(console.contains("bank Strings datasource does not contain a preset id 77"));

    // Removing a preset from the pool does not touch the banks that list it. The bank still holds
    // 3, 9 and 12 until cullPresets compares its list with the pool, and culling also rewrites the
    // bank file.
    pool->removePreset(pool->held[1]);  // the pool loses 9
    console.clear();
    b->cullPresets();
    EXPECT_TRUE(console.contains("Culling presets [3, 9, 12]"));
    EXPECT_TRUE(console.contains("Culled presets [3, 12]"));
    EXPECT_EQ(numbersOf(readPlist(dir.path("bank5.oxalPresetBank"))), (std::vector<int64_t>{3, 12}));

    console.clear();
    EXPECT_FALSE(b->removePreset(PresetFromDictionary::make(presetDict(9, "Nine"))));
    EXPECT_TRUE(console.contains("no preset 9 found in bank Strings during remove"));
    // Delete differs from remove in that it also deletes the preset from the pool. When the bank
    // does not list the preset, the request must stop before it reaches the pool, so the deleted
    // list stays empty.
    EXPECT_FALSE(b->deletePreset(PresetFromDictionary::make(presetDict(9, "Nine"))));
    EXPECT_TRUE(console.contains("no preset 9 found in bank Strings during delete"));
    EXPECT_TRUE(pool->deleted.empty());
    EXPECT_TRUE(b->deletePreset(pool->held[0]));
    EXPECT_EQ(pool->deleted, (std::vector<int64_t>{3}));
    EXPECT_EQ(b->presetNumbers(), (std::vector<int64_t>{12}));

    pool->add(20, "A");
    pool->add(21, "B");
    pool->add(22, "C");
    b->setPresetNumbers({12, 20, 21, 22});
    // The preset is taken out first and then inserted at the target index of the shortened list.
    // Taking 12 from index 0 leaves {20, 21, 22}, and inserting it at 2 gives {20, 21, 12, 22}.
    b->movePreset(12, 0, 2);
    EXPECT_EQ(b->presetNumbers(), (std::vector<int64_t>{20, 21, 12, 22}));
    b->movePreset(22, 3, 0);
    EXPECT_EQ(b->presetNumbers(), (std::vector<int64_t>{22, 20, 21, 12}));
    EXPECT_EQ(numbersOf(readPlist(dir.path("bank5.oxalPresetBank"))), b->presetNumbers());
    // With four presets the valid source indices are 0 to 3. An index outside the range is refused
    // with a message rather than clamped, and the order must be unchanged after all three
    // attempts.
    struct Move {
        int64_t from, to;
        const char* message;
    } refused[] = {{4, 0, "cannot move 4 to 0... have 4 items"},
                   {-1, 0, "cannot move -1 to 0... have 4 items"},
                   {0, -2, "cannot move 0 to -2... have 4 items"}};
    for (const auto& m : refused) {
        console.clear();
        b->movePreset(0, m.from, m.to);
        EXPECT_TRUE(console.contains(m.message)) << m.message;
    }
    EXPECT_EQ(b->presetNumbers(), (std::vector<int64_t>{22, 20, 21, 12}));
}

TEST_F(Banks, RewritingItsFileKeepsWhatAnotherWriterChanged) {
    const std::string path = dir.path("bank5.oxalPresetBank");
    writePlist(path, bankDict(5, "Strings", {3, 9}));
    // Two bank objects are opened on one file before either changes it, so each starts with its
    // own copy of {3, 9} and the old name.
    auto mine = PresetBank::fromURL(URL(path), pool, kBankSuffix, std::nullopt, std::nullopt, std::nullopt,
                                    URL(dir.root().string()), false, false);
    auto theirs = PresetBank::fromURL(URL(path), pool, kBankSuffix, std::nullopt, std::nullopt, std::nullopt,
                                      URL(dir.root().string()), false, false);
    theirs->addPreset(pool->held[2]);  // 12
    theirs->setName("Strings & Pads");
    theirs->save();
    // In memory this bank knows neither 12 nor the new name. Writing its own state as it stands
    // would leave {9} and the name Strings. The rewrite has to apply just the removal to what the
    // file holds now, which gives {9, 12}.
    mine->removePreset(pool->held[0]);  // drops 3 and rewrites
    EXPECT_EQ(numbersOf(readPlist(path)), (std::vector<int64_t>{9, 12}));
    EXPECT_EQ(readPlist(path).at("name"), PlistValue("Strings & Pads"));
    EXPECT_EQ(mine->presetNumbers(), (std::vector<int64_t>{9, 12}));
    // Their list still holds 3, which the file no longer lists: it stays removed.
    theirs->movePreset(0, 1, 0);
    // The move goes by index: place 1 to place 0 turns {3, 9, 12} into {9, 3, 12}. With 3 left
    // out, because the file no longer lists it, {9, 12} remains in the file and in memory.
    EXPECT_EQ(numbersOf(readPlist(path)), (std::vector<int64_t>{9, 12}));
    EXPECT_EQ(theirs->presetNumbers(), (std::vector<int64_t>{9, 12}));
}

TEST_F(Banks, KeyedCodingHasSixKeys) {
    auto b = bank({3, 12});
    b->setMidiNumber(4);
    auto json = b->encode();
    // The MIDI number set above is not part of this form, so it is lost on the way back. The keys
    // come out in alphabetical order because nlohmann::json keeps objects sorted by default.
    EXPECT_EQ(json.dump(),
              R"({"bankFileSuffix":"oxalPresetBank","canEditBank":true,"canEditPresets":true,"id":5,"name":"Strings","presetNumbers":[3,12]})");
    auto back = PresetBank::decode(json);
    EXPECT_EQ(back->id(), 5);
    EXPECT_EQ(back->presetNumbers(), (std::vector<int64_t>{3, 12}));
    EXPECT_FALSE(back->midiNumber());
    // A decoded bank has no save location and no pool. Both must be supplied before it can be
    // saved or can resolve its presets.
    EXPECT_FALSE(back->saveURL());
    EXPECT_FALSE(back->presetsDataSource());
    for (const char* key : {"id", "name", "presetNumbers", "canEditBank", "canEditPresets", "bankFileSuffix"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(PresetBank::decode(missing), platform::Error) << key;
        auto wrong = json;
        // An empty object is the wrong type for all six keys. Missing and mistyped values must
        // both surface as platform::Error, so callers need not catch the JSON library's own
        // exceptions.
        wrong[key] = nlohmann::json::object();
        EXPECT_THROW(PresetBank::decode(wrong), platform::Error) << key;
    }
}

TEST_F(Banks, FactoryBankRefusesEveryEdit) {
    auto dict = bankDict(1, "F", {9, 9}, {presetDict(2, "Two"), {{"name", PlistValue("no number")}}, presetDict(1, "One")});
    FactoryPresetBank factory(3, 1, "Factory", kBankSuffix, dict);
    // The numbers come from the embedded dictionaries in their own order, not from the list {9,
    // 9}. The dictionary without a number is skipped.
    EXPECT_EQ(factory.presetNumbers(), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(factory.exportData(), "export data");
    EXPECT_FALSE(factory.getShareURL(2));
    EXPECT_EQ(*factory.getDictionary(1), presetDict(1, "One"));
    CapturingConsole console;
    EXPECT_FALSE(factory.getDictionary(5));
    EXPECT_TRUE(console.contains("Could not find preset w/ number 5"));
    console.clear();
    auto p = factory.presets()[0];
    EXPECT_FALSE(factory.importPreset(presetDict(4, "x"), true));
    EXPECT_FALSE(factory.importPreset(URL("/nowhere"), false));
    EXPECT_FALSE(factory.duplicatePreset(2));
    EXPECT_FALSE(factory.createNewInitPreset());
    EXPECT_FALSE(factory.savePreset(p));
    EXPECT_FALSE(factory.renamePreset(2, "y"));
    EXPECT_FALSE(factory.removePreset(p));
    EXPECT_FALSE(factory.deletePreset(p));
    // One warning for each of the eight calls above. Adding another editing call to this test
    // means raising the count.
    EXPECT_EQ(console.count("Warning: You can't edit a a factory bank"), 8u);
    EXPECT_EQ(factory.presetNumbers(), (std::vector<int64_t>{2, 1}));
}

TEST_F(Collections, ResolvingSteppingAndNames) {
    auto b = bank({3, 9, 12});
    pool->removePreset(pool->held[1]);  // 9 gone
    CapturingConsole console;
    EXPECT_EQ(idsOf(b->presets()), (std::vector<int64_t>{3, 12}));
    EXPECT_EQ(console.count("Error: Could not find preset 9 on "), 1u);
    // Indices count the presets that could be resolved, not the numbers listed. With 9 gone there
    // are two, so index 1 is preset 12 and index 2 is out of range.
    EXPECT_FALSE(b->getPresetWithIndex(2));
    EXPECT_FALSE(b->getPresetWithIndex(-1));
    EXPECT_EQ(b->getPresetWithIndex(1)->id(), 12);

    using P = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
    // Neighbours wrap around and count places in the number list, where 9 still takes place 1. For
    // 3 at place 0 the one before is the last, 2, and the one after is 1. A single preset is its
    // own neighbour on both sides.
    EXPECT_EQ(b->getBeforeAndAfterIndex(3), (P{2, 1}));
    EXPECT_EQ(b->getBeforeAndAfterIndex(12), (P{1, 0}));
    EXPECT_EQ(b->getBeforeAndAfterIndex(7), (P{std::nullopt, std::nullopt}));
    EXPECT_EQ(bank({3})->getBeforeAndAfterIndex(3), (P{0, 0}));

    EXPECT_EQ(b->displayNameWithNumber(), "Strings");
    b->setMidiNumber(5);
    EXPECT_EQ(b->displayNameWithNumber(), "5: Strings");
    EXPECT_TRUE(b->contains("Three"));
    EXPECT_FALSE(b->contains("three"));

    // Without a pool nothing can be resolved or added, but the bank must still answer: it logs nil
    // as its source and can be turned into a dictionary with no embedded presets.
    auto orphan = std::make_shared<PresetBank>(1, std::nullopt, "O", nullptr, std::vector<int64_t>{3}, true, true, "s");
    console.clear();
    EXPECT_TRUE(orphan->presets().empty());
    EXPECT_TRUE(console.contains("Error: Could not find preset 3 on nil"));
    EXPECT_FALSE(orphan->addPreset(pool->held[0]));
    EXPECT_TRUE(orphan->dictionary().at("presetDictionaries").get<PlistArray>()->empty());
}

TEST_F(Collections, SortedViewsFollowThePool) {
    pool->held.clear();
    for (auto [id, name] : std::vector<std::pair<int64_t, std::string>>{
             {3, "Brass"}, {1, "bass"}, {-2, "Cello"}, {-1, "BASS"}, {4, "alto"}})
        pool->add(id, name);
    SortedPresetCollection alpha(1, pool, "Alphabetical", kBankSuffix, SortedPresetCollection::alphabeticalOrder);
    // The comparison ignores case, so 1 and -1 tie and the sort has to be stable to keep them in a
    // fixed order.
    EXPECT_EQ(alpha.presetNumbers(), (std::vector<int64_t>{4, 1, -1, 3, -2}));  // bass and BASS keep pool order
    SortedPresetCollection all(0, pool, "All", kBankSuffix, SortedPresetCollection::defaultAllOrder);
    // Ids from zero up come first in ascending order, then the negative ones from -1 downwards.
    EXPECT_EQ(all.presetNumbers(), (std::vector<int64_t>{1, 3, 4, -1, -2}));
    pool->add(2, "Added");
    // Nothing was refreshed by hand: a sorted view works out its numbers from the pool when asked.
    EXPECT_EQ(all.presetNumbers(), (std::vector<int64_t>{1, 2, 3, 4, -1, -2}));
    EXPECT_EQ(idsOf(all.presets()), all.presetNumbers());
    EXPECT_FALSE(all.canEditBank());
    EXPECT_TRUE(SortedPresetCollection(0, nullptr, "x", "s", SortedPresetCollection::defaultAllOrder)
                    .presetNumbers()
                    .empty());

    // A custom collection keeps repeated numbers, which a bank would refuse, and rejects edits.
    CustomPresetCollection custom("All", 0, std::nullopt, kBankSuffix, {3, 3}, pool);
    EXPECT_EQ(idsOf(custom.presets()), (std::vector<int64_t>{3, 3}));
    EXPECT_FALSE(custom.canEditPresets());
    EXPECT_TRUE(custom.renamePreset(3, "x") == std::nullopt);
    EXPECT_EQ(*custom.getDictionary(3), *pool->getDictionary(3));
}

namespace {
// Adds a bank set with three user banks. U0 lists 3 and 9 and U1 lists 9, so the two share one
// preset, and the favourites list 3. The base SetUp has to run first because it fills the pool
// they draw from.
struct LocalBanks : PoolFixture {
    std::shared_ptr<TemporaryLocalPresetBanks> banks;
    std::vector<PresetBankPtr> user;
    void SetUp() override {
        PoolFixture::SetUp();
        for (int i = 0; i < 3; ++i) {
            user.push_back(std::make_shared<PresetBank>(10 + i, std::nullopt, "U" + std::to_string(i), pool,
                                                        std::vector<int64_t>{}, true, true, kBankSuffix,
                                                        std::nullopt, URL(dir.root().string())));
        }
        user[0]->setPresetNumbers({3, 9});
        user[1]->setPresetNumbers({9});
        TemporaryLocalPresetBanks::Configuration c;
        c.bankSuffix = kBankSuffix;
        c.presetsDataSource = pool;
        c.favoritesBank = std::make_shared<PresetBank>(2, std::nullopt, "Favorites", pool, std::vector<int64_t>{3},
                                                       false, true, kBankSuffix);
        c.factoryBank = std::make_shared<PresetBank>(3, 1, "Factory", pool, std::vector<int64_t>{}, false, false,
                                                     kBankSuffix);
        c.otherBanks = user;
        banks = std::make_shared<TemporaryLocalPresetBanks>(c);
    }
};
}  // namespace

TEST_F(LocalBanks, MoveRenumbersAndWritesEveryUserBank) {
    CapturingConsole console;
    // Bank numbers address user banks by place, starting at 4, whatever ids the fixture gave them.
    // Moving 6 to 4 thus takes place 2 to place 0. Afterwards ids and MIDI numbers follow the new
    // order, with MIDI numbers starting at 2 because the factory bank has 1.
    banks->moveBank(6, 4);
    EXPECT_EQ(banks->otherBanks()[0], user[2]);
    std::vector<int64_t> ids, midi;
    for (const auto& b : banks->otherBanks()) ids.push_back(b->id()), midi.push_back(*b->midiNumber());
    EXPECT_EQ(ids, (std::vector<int64_t>{4, 5, 6}));
    EXPECT_EQ(midi, (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".lock", "bank4.oxalPresetBank", "bank5.oxalPresetBank",
                                                     "bank6.oxalPresetBank"}));
    // A target below 4 counts as the first place: 1 - 4 is negative and is taken as 0. The source
    // gets no such treatment, so 9 becomes place 5 and 2 becomes place -2, and both are refused.
    banks->moveBank(5, 1);
    EXPECT_EQ(banks->otherBanks()[0], user[0]);
    console.clear();
    banks->moveBank(9, 4);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"move bank from 9 to 4", "cannot move 5 to 0... have 3 items"}));
    banks->moveBank(2, 4);
    EXPECT_TRUE(console.contains("cannot move -2 to 0... have 3 items"));
}

TEST_F(LocalBanks, ViewsDefaultBankAndDeletion) {
    pool->held.clear();
    for (int64_t id : {5, -1, 2, -7}) pool->add(id, "P" + std::to_string(id));
    // This order is not defaultAllOrder, which would put 2 before 5.
    EXPECT_EQ(idsOf(banks->presets()), (std::vector<int64_t>{5, 2, -1, -7}));
    auto a = banks->allCollection(), b = banks->allCollection();
    // Each call builds a new collection with equal contents, so compare the numbers and not the
    // pointers.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->presetNumbers(), b->presetNumbers());
    EXPECT_EQ(a->presetNumbers(), (std::vector<int64_t>{5, 2, -1, -7}));
    EXPECT_EQ(banks->allCollections().size(), 7u);
    EXPECT_EQ(banks->readOnlyCollections().size(), 4u);
    EXPECT_EQ(banks->defaultBank(), user[0]);
    EXPECT_EQ(banks->bankIDToMIDINumberOffset(), -3);

    TemporaryLocalPresetBanks::Configuration empty;
    empty.favoritesBank = user[0];
    // With no user banks there is no default bank; the favourites do not step in.
    EXPECT_FALSE(TemporaryLocalPresetBanks(empty).defaultBank());
}

TEST_F(LocalBanks, DeletesOnlyUserBanksAndPresetsNoOtherBankLists) {
    EXPECT_FALSE(banks->deleteBank(0));
    EXPECT_FALSE(banks->deleteBank(1));
    EXPECT_FALSE(banks->deleteBank(2));  // favourites
    EXPECT_FALSE(banks->deleteBank(-1));
    EXPECT_FALSE(banks->deleteBank(99));
    EXPECT_EQ(banks->otherBanks().size(), 3u);
    // Deleting a bank also deletes the presets that the remaining user banks do not list. Preset 9
    // survives through U1, while 3 goes even though the favourites list it.
    EXPECT_TRUE(banks->deleteBank(4));  // U0 lists 3 and 9; U1 still lists 9
    EXPECT_EQ(pool->deleted, (std::vector<int64_t>{3}));
    EXPECT_EQ(banks->otherBanks().size(), 2u);
}
