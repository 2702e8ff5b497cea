// The preset store over its folder: first start, restart, numbering, factory bank, and what
// loading must never do to files.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/testsupport/presets/PresetTestSupport.h"

using namespace testsupport;
using platform::CapturingConsole;
using platform::URL;

namespace {

// Plain values copied out of a bank, so that a whole list of banks can be compared at once and
// kept after its store is gone. The numbers are those the bank lists, whether or not a preset was
// loaded for each.
struct BankView {
    int64_t id;
    std::string name;
    std::optional<uint8_t> midi;
    std::vector<int64_t> numbers;
    bool operator==(const BankView&) const = default;
};

std::vector<BankView> view(const std::vector<PresetBankPtr>& banks) {
    std::vector<BankView> out;
    for (const auto& b : banks) out.push_back({b->id(), b->name(), b->midiNumber(), b->presetNumbers()});
    return out;
}

// GoogleTest finds this function through the namespace of BankView, so the two must stay together.
// The MIDI number is cast to int because a uint8_t would print as a character, and -1 stands for
// no number.
void PrintTo(const BankView& b, std::ostream* os) {
    *os << "{" << b.id << " " << b.name << " midi " << (b.midi ? int(*b.midi) : -1) << " "
        << describeNumbers(b.numbers) << "}";
}

struct Store : ::testing::Test {
    StoreFolder folder;
    // Call this before opening the store, because the default banks are read during the first
    // start. "Rhodes" occurs in two banks on purpose, so that seeding has a name clash to resolve.
    void threeDefaults() {
        folder.addDefaultBank("Keys", {"Rhodes", "Wurli"});
        folder.addDefaultBank("Pads", {"Warm", "Glass"});
        folder.addDefaultBank("Bass", {"Sub", "Rhodes"});
    }
};

}  // namespace

// Banks get ids from 4 and MIDI numbers from 1, in the order the defaults were added, with the
// user bank last. Preset ids run downwards from -1 across all banks: two presets each for Keys,
// Pads and Bass reach -6, which leaves -7 for "Init". The second "Rhodes" is renamed because names
// are unique over the whole store, not per bank.
TEST_F(Store, FirstStartSeedsDefaultBanksAndTheUserBank) {
    threeDefaults();
    auto store = folder.open();
    EXPECT_EQ(view(store->userBanks()),
              (std::vector<BankView>{{4, "Keys", 1, {-1, -2}},
                                     {5, "Pads", 2, {-3, -4}},
                                     {6, "Bass", 3, {-5, -6}},
                                     {7, "User Bank", 4, {-7}}}));
    EXPECT_EQ(namesOf(store->presets()),
              (std::vector<std::string>{"Rhodes", "Wurli", "Warm", "Glass", "Sub", "Rhodes 1", "Init"}));
    EXPECT_EQ(store->bankIDToMIDINumberOffset(), 2);
    ASSERT_TRUE(store->favoritesBank());
    EXPECT_EQ(store->favoritesBank()->id(), 2);
    EXPECT_FALSE(store->factoryBank());
    // There is no favourites file in this list, although the favourites bank exists in memory. Its
    // file is first written when a favourite changes.
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"bank4.oxalPresetBank", "bank5.oxalPresetBank", "bank6.oxalPresetBank",
                                        "bank7.oxalPresetBank", "preset-1.oxalPreset", "preset-2.oxalPreset",
                                        "preset-3.oxalPreset", "preset-4.oxalPreset", "preset-5.oxalPreset",
                                        "preset-6.oxalPreset", "preset-7.oxalPreset"}));
    // The imported presets keep their full state; the bank file embeds it.
    auto bank = readPlist(folder.file("bank4.oxalPresetBank"));
    EXPECT_EQ(numbersOf(bank), (std::vector<int64_t>{-1, -2}));
    // The same dictionary is expected inside the bank file and in the preset's own file, so the
    // two stored copies must agree.
    auto expected = presetDict(-2, "Wurli", 0.25);
    EXPECT_EQ(*bank.at("presetDictionaries").get<PlistArray>()->at(1).get<PlistDictionary>(), expected);
    EXPECT_EQ(readPlist(folder.file("preset-2.oxalPreset")), expected);
}

TEST_F(Store, RestartLoadsTheSameStateAndTouchesNoFile) {
    threeDefaults();
    std::vector<BankView> banks;
    std::vector<std::string> names;
    {
        // This store lives just inside the block. Its state is copied into the outer variables,
        // and the next store has to rebuild it from the files.
        auto store = folder.open();
        // Set in the order -3, -1, so that the later check can tell the kept order from a sorted
        // one.
        store->setFavorite(-3, true);
        store->setFavorite(-1, true);
        banks = view(store->userBanks());
        names = namesOf(store->presets());
    }
    const auto before = folder.snapshot();
    CapturingConsole console;
    auto store = folder.open();
    EXPECT_EQ(view(store->userBanks()), banks);
    std::vector<std::string> restarted = namesOf(store->presets());
    // The order of presets() is not expected to survive a restart, so both lists are sorted and
    // compared as sets of names.
    std::sort(names.begin(), names.end());
    std::sort(restarted.begin(), restarted.end());
    EXPECT_EQ(restarted, names);
    EXPECT_EQ(store->favoritesBank()->presetNumbers(), (std::vector<int64_t>{-3, -1}));
    // The seven presets are six from the defaults plus "Init". The four banks are the user banks,
    // and the favourites file is not counted.
    EXPECT_TRUE(console.contains("added 7 presets and 4 banks to internal store"));
    EXPECT_EQ(folder.snapshot(), before);
}

// The stored MIDI numbers 2, 3 and 7 give the order and are then closed up to 1, 2 and 3. Ids and
// file names play no part in the order: bank 12 comes first, and its new number goes back into
// "mine.oxalPresetBank", the file it was read from.
TEST_F(Store, StoredBanksAreNumberedByTheirMIDIOrderAndOnlyChangedOnesRewritten) {
    writePlist(folder.file("bank9.oxalPresetBank"), bankDict(9, "Late", {}, {}, 7));
    writePlist(folder.file("bank4.oxalPresetBank"), bankDict(4, "Early", {}, {}, 3));
    writePlist(folder.file("mine.oxalPresetBank"), bankDict(12, "Mine", {}, {}, 2));
    auto store = folder.open();
    EXPECT_EQ(view(store->userBanks()), (std::vector<BankView>{{12, "Mine", 1, {}}, {4, "Early", 2, {}}, {9, "Late", 3, {}}}));
    EXPECT_EQ(readPlist(folder.file("bank9.oxalPresetBank")).at("midiNumber"), PlistValue(3));
    EXPECT_EQ(readPlist(folder.file("mine.oxalPresetBank")).at("midiNumber"), PlistValue(1));
    const auto before = folder.snapshot();
    // The numbers are consecutive now, so a second load has nothing to correct and must leave each
    // file as it is.
    folder.open();
    EXPECT_EQ(folder.snapshot(), before);
    // No default bank was seeded and no favourites file written.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"bank4.oxalPresetBank", "bank9.oxalPresetBank",
                                                        "mine.oxalPresetBank"}));
}

TEST_F(Store, FactoryBankKeepsItsOwnPresetsAndNumberOne) {
    const std::string factoryPath = folder.resources + "/Factory.oxalPresetBank";
    // The bank's own id and name are not used: it becomes bank 3, named after its file. Its
    // presets are renumbered by their place in the list, so 40 becomes 1, 7 becomes 2, and 99,
    // which is not listed, follows as 3.
    writePlist(factoryPath, bankDict(77, "Shipped", {40, 7}, {presetDict(7, "Bell"), presetDict(40, "Organ"), presetDict(99, "Extra")}));
    writePlist(folder.file("bank4.oxalPresetBank"), bankDict(4, "A", {1}, {}, 1));
    writePlist(folder.file("bank5.oxalPresetBank"), bankDict(5, "B", {}, {}, 2));
    // A user preset that happens to carry number 1.
    writePlist(folder.file("preset1.oxalPreset"), presetDict(1, "Mine"));
    auto store = folder.open(URL(factoryPath));
    auto factory = store->factoryBank();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->id(), 3);
    EXPECT_EQ(*factory->midiNumber(), 1);
    EXPECT_EQ(factory->name(), "Factory");
    EXPECT_FALSE(factory->canEditBank() || factory->canEditPresets());
    EXPECT_EQ(namesOf(factory->presets()), (std::vector<std::string>{"Organ", "Bell", "Extra"}));
    // The factory bank holds MIDI number 1, so the user banks move up to 2 and 3 although their
    // files say 1 and 2.
    EXPECT_EQ(view(store->userBanks()), (std::vector<BankView>{{4, "A", 2, {1}}, {5, "B", 3, {}}}));
    EXPECT_EQ(store->bankIDToMIDINumberOffset(), 1);
    // Number 1 belongs to both the user preset "Mine" and the factory's "Organ", and the user
    // preset wins. Number 2 exists just in the factory bank, so the lookup goes on to it and finds
    // "Bell".
    EXPECT_EQ(store->getDictionary(1)->at("name"), PlistValue("Mine"));
    EXPECT_EQ(store->getDictionary(2)->at("name"), PlistValue("Bell"));
    // Never written, never edited.
    CapturingConsole console;
    EXPECT_FALSE(store->savePreset(factory->presets()[1]));
    EXPECT_FALSE(store->renamePreset(2, "Church"));
    EXPECT_EQ(console.count("Warning: You can't edit a a factory bank"), 2u);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"bank4.oxalPresetBank", "bank5.oxalPresetBank",
                                                        "preset1.oxalPreset"}));
    store->createNewBank("C");
    EXPECT_EQ(view(store->userBanks()).back(), (BankView{6, "C", 4, {}}));
    // A factory preset can be a favourite too. Number 3 is "Extra" after the renumbering.
    store->setFavorite(3, true);
    EXPECT_EQ(namesOf(store->favoritesBank()->presets()), (std::vector<std::string>{"Extra"}));
}

// Seeding depends on file names in the listing, not on what could be loaded. A bank file that
// cannot be read still shows that the folder is in use, so the defaults stay out. The favourites
// file and loose presets do not count as user banks, so with those alone the folder is still
// seeded.
TEST_F(Store, SeedsOnlyWhenTheListingWorkedAndShowsNoBankFile) {
    threeDefaults();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        bool seeded;
    } cases[] = {
        {"favourites and presets only", {{"favoritesBank.oxalPresetBank", ""}, {"preset-1.oxalPreset", ""}}, true},
        {"an unreadable bank", {{"bank4.oxalPresetBank", "garbage"}}, false},
        {"a bank under another name", {{"old.oxalPresetBank", "garbage"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFolder f;
        // Uses the fixture's default banks with a fresh store folder for each case.
        f.defaults = folder.defaults;
        for (const auto& [name, content] : c.files) {
            if (name == "preset-1.oxalPreset")
                writePlist(f.file(name), presetDict(-1, "Kept"));
            else if (name == "favoritesBank.oxalPresetBank")
                writePlist(f.file(name), bankDict(2, "Favorites", {-1}));
            else
                std::ofstream(f.file(name)) << content;
        }
        const auto before = f.snapshot();
        auto store = f.open();
        EXPECT_EQ(!store->userBanks().empty(), c.seeded);
        if (!c.seeded) {
            auto made = store->defaultBank();  // made on demand, beside the unreadable file
            ASSERT_TRUE(made);
            EXPECT_EQ(made->name(), "User Bank");
        }
        for (const auto& [name, data] : before) {
            // This file is skipped because loading and seeding may rewrite the favourites, while
            // the others must keep their exact bytes.
            if (name == "favoritesBank.oxalPresetBank") continue;
            EXPECT_EQ(f.snapshot().at(name), data) << name;  // never overwritten
        }
        if (c.seeded) {
            EXPECT_EQ(namesOf(store->presets()).front(), "Kept");
            // The kept preset already holds -1, so the seeded ones start at -2.
            EXPECT_EQ(store->presets()[1]->id(), -2);  // the seeded ones go below the kept file
        }
    }
    StoreFolder missing;
    // The folder is gone before the store opens, so listing it fails. A failed listing must not
    // pass for a first start, which would create at least a "User Bank".
    std::filesystem::remove_all(missing.store);
    CapturingConsole console;
    auto store = missing.open();
    EXPECT_TRUE(store->userBanks().empty());
    EXPECT_TRUE(console.contains("added 0 presets and 0 banks to internal store"));
    EXPECT_TRUE(console.contains("Could not list"));
}

TEST_F(Store, LoadingKeepsPresetsThatCouldNotBeReadInTheirBank) {
    writePlist(folder.file("preset-1.oxalPreset"), presetDict(-1, "Fine"));
    std::ofstream(folder.file("preset-2.oxalPreset")) << "<plist><dict><key>name";  // mid-write elsewhere
    writePlist(folder.file("bank4.oxalPresetBank"), bankDict(4, "Keys", {-1, -2}, {}, 1));
    std::ofstream(folder.file(".bank4.oxalPresetBank.tmp-AbC123")) << "left by a crash";
    const auto bankBytes = testsupport::readBytes(folder.file("bank4.oxalPresetBank"));
    CapturingConsole console;
    auto store = folder.open();
    ASSERT_EQ(store->userBanks().size(), 1u);
    // -2 stays listed although its file could not be read. Dropping it would lose the preset's
    // place in the bank for good at the next save, even if the file became readable later.
    EXPECT_EQ(store->userBanks()[0]->presetNumbers(), (std::vector<int64_t>{-1, -2}));
    EXPECT_EQ(testsupport::readBytes(folder.file("bank4.oxalPresetBank")), bankBytes);
    // A temporary file left by an interrupted write is removed during loading, while the real bank
    // file beside it is untouched.
    EXPECT_FALSE(std::filesystem::exists(folder.file(".bank4.oxalPresetBank.tmp-AbC123")));
    EXPECT_TRUE(console.contains("adding preset -1 - Fine from " + folder.file("preset-1.oxalPreset")));
}

TEST_F(Store, DefaultBankAllCollectionAndTheCollectionList) {
    folder.addDefaultBank("Keys", {"A", "B"});
    folder.addDefaultBank("Pads", {"C"});
    auto store = folder.open();
    auto banks = store->userBanks();
    ASSERT_EQ(banks.size(), 3u);
    // The default bank is the one with the highest MIDI number. The 5 goes to the middle bank, so
    // neither the first nor the last position can give the right answer by chance.
    banks[0]->setMidiNumber(2);
    banks[1]->setMidiNumber(5);
    banks[2]->setMidiNumber(3);
    EXPECT_EQ(store->defaultBank(), banks[1]);
    banks[1]->setMidiNumber(2);
    banks[2]->setMidiNumber(3);

    banks[1]->addPreset(store->presets()[0]);  // -1 listed by two banks
    store->setFavorite(-3, true);
    // No preset has number 55, so resolving this bank's list must skip it and report it.
    banks[2]->setPresetNumbers({-4, 55});
    CapturingConsole console;
    auto all = store->allCollection();
    EXPECT_EQ(all->name(), "All");
    EXPECT_EQ(all->id(), 0);
    // User banks are joined in order and repeats are kept: -1 and -2 from Keys, -3 and the shared
    // -1 from Pads, -4 from the user bank. The favourite -3 is not added a second time, and 55 is
    // left out.
    EXPECT_EQ(all->presetNumbers(), (std::vector<int64_t>{-1, -2, -3, -1, -4}));
    EXPECT_TRUE(console.contains("Error: Could not find preset 55 on <BanksFromDisk"));

    auto list = store->allCollections();
    std::vector<std::string> names;
    for (const auto& c : list) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"All", "Alphabetical", "Favorites", "Keys", "Pads", "User Bank"}));
    EXPECT_EQ(store->readOnlyCollections().size(), 3u);
    EXPECT_EQ(store->writableBanks().size(), 3u);
}
