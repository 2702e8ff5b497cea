// The store's preset and bank operations, each with its end state on disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "tests/testsupport/presets/PresetTestSupport.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/StorageFolders.h"
#include "presets/SafeFileName.h"

using namespace testsupport;
using platform::CapturingConsole;
using platform::URL;

namespace {

// A store with two user banks: "Keys" [-1 Rhodes, -2 Wurli], "Pads" [-3 Warm], "User Bank" [-4 Init].
struct Ops : ::testing::Test {
    StoreFolder folder;
    // Declared after the folder, so it is destroyed before it, and the store lets go of its files
    // first.
    std::shared_ptr<BanksFromDisk> store;
    testsupport::ScratchDir shares{"presets-shares"};

    // The default banks must exist before the store opens, or the first start would not find them.
    // The caches and documents folders are set on a shared object and pointed at scratch space, so
    // that shared files do not land in the real ones.
    void SetUp() override {
        folder.addDefaultBank("Keys", {"Rhodes", "Wurli"});
        folder.addDefaultBank("Pads", {"Warm"});
        store = folder.open();
        platform::StorageFolders::shared().setCachesDirectory(shares.path("caches"));
        platform::StorageFolders::shared().setDocumentsDirectory(shares.path("documents"));
    }
    // The shared folder settings outlive the fixture. Without the reset, later tests would use
    // paths into a scratch folder that belongs to this one.
    void TearDown() override { platform::StorageFolders::shared().reset(); }
    // Looks the bank up afresh on each call, so that a check after an operation sees the store's
    // current state. A missing bank gives null, which the deletion and failure checks rely on.
    PresetBankPtr bank(const std::string& name) {
        for (const auto& b : store->userBanks())
            if (b->name() == name) return b;
        return nullptr;
    }
    // Searches the presets of the fixture's own store. Tests that open a second store need their
    // own lookup.
    PresetPtr preset(int64_t id) {
        for (const auto& p : store->presets())
            if (p->id() == id) return p;
        return nullptr;
    }
};

}  // namespace

TEST_F(Ops, NewPresetsGetTheNextNegativeIDAndAUniqueName) {
    auto made = store->createNewInitPreset();
    ASSERT_TRUE(made);
    // The fixture's presets use -1 to -4, so the next id is -5. "Init" is taken by the user bank's
    // preset, hence "Init 1".
    EXPECT_EQ(made->id(), -5);
    EXPECT_EQ(made->name(), "Init 1");
    EXPECT_EQ(readPlist(folder.file("preset-5.oxalPreset")).at("preset-number"), PlistValue(-5));

    // This store holds just a preset with a positive id. New ids count down on their own, so the
    // first is -1 whatever the positive ids are.
    StoreFolder positive;
    writePlist(positive.file("preset5.oxalPreset"), presetDict(5, "Five"));
    writePlist(positive.file("bank4.oxalPresetBank"), bankDict(4, "B", {5}));
    auto other = positive.open();
    EXPECT_EQ(other->createNewInitPreset()->id(), -1);

    CapturingConsole console;
    // With false, an id that already exists wins: the caller gets the stored preset, still named
    // "Wurli", and "Other" is dropped. With true, as below, the preset comes in as a new one, with
    // the next free id and a unique name.
    auto existing = store->importPreset(presetDict(-2, "Other"), false);
    EXPECT_EQ(existing, preset(-2));
    EXPECT_EQ(existing->name(), "Wurli");
    EXPECT_TRUE(console.contains("importing a preset that already exists, skipping"));
    auto imported = store->importPreset(presetDict(-2, "Rhodes"), true);
    EXPECT_EQ(imported->id(), -6);
    EXPECT_EQ(imported->name(), "Rhodes 1");
    EXPECT_EQ(imported->dictionary()->at("preset-number"), PlistValue(-6));
    EXPECT_EQ(readPlist(folder.file("preset-6.oxalPreset")).at("name"), PlistValue("Rhodes 1"));

    // A preset file that exists but did not load is never overwritten by a new preset.
    std::ofstream(folder.file("preset-7.oxalPreset")) << "unreadable";
    // -7 would be next by the loaded ids, but a file of that number is on disk. The id moves on to
    // -8, so the unreadable file keeps its bytes.
    EXPECT_EQ(store->createNewInitPreset()->id(), -8);
    EXPECT_EQ(testsupport::readBytes(folder.file("preset-7.oxalPreset")), "unreadable");
}

TEST_F(Ops, RenameDuplicateAndTheirFailures) {
    EXPECT_EQ(store->renamePreset(-1, "Rhodes"), "Rhodes");  // its own name is not in the way
    // "Wurli" belongs to preset -2, so the caller gets the name that was really given. Callers
    // should use the returned name, not the one they asked for.
    EXPECT_EQ(store->renamePreset(-1, "Wurli"), "Wurli 1");
    EXPECT_EQ(readPlist(folder.file("preset-1.oxalPreset")).at("name"), PlistValue("Wurli 1"));
    CapturingConsole console;
    EXPECT_FALSE(store->renamePreset(99, "x"));
    EXPECT_TRUE(console.contains("error: no preset number 99"));

    // The copy takes the next id, -5, and the next free name: "Wurli" and "Wurli 1" are taken by
    // now, which gives "Wurli 2". It is appended to the bank that owns the source, and that bank's
    // file is written too.
    auto copy = store->duplicatePreset(-2);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->id(), -5);
    EXPECT_EQ(copy->name(), "Wurli 2");
    EXPECT_EQ(bank("Keys")->presetNumbers(), (std::vector<int64_t>{-1, -2, -5}));
    EXPECT_EQ(numbersOf(readPlist(folder.file("bank4.oxalPresetBank"))), (std::vector<int64_t>{-1, -2, -5}));
    auto dict = *copy->dictionary();
    auto source = *preset(-2)->dictionary();
    // Name and number must differ between the copy and its source. With both keys removed, the
    // comparison covers the rest of the state.
    dict.erase("name"), dict.erase("preset-number"), source.erase("name"), source.erase("preset-number");
    EXPECT_EQ(dict, source);

    // Held only by the favourites bank (not writable): no owning bank.
    auto lone = store->importPreset(presetDict(0, "Lone"), true);
    // Takes the preset out of whichever user bank received it, so that the favourites are the
    // single place that lists it.
    for (const auto& b : store->userBanks()) b->removePreset(lone);
    store->setFavorite(lone->id(), true);
    console.clear();
    EXPECT_FALSE(store->duplicatePreset(lone->id()));
    EXPECT_TRUE(console.contains("error: could not duplicate " + std::to_string(lone->id())));
}

TEST_F(Ops, RemoveKeepsTheFileAndDeleteRemovesIt) {
    store->setFavorite(-1, true);
    auto p = preset(-1);
    // Removing takes the preset out of its user bank but keeps its file and its place in the
    // favourites. A second removal finds no bank that lists it and returns false.
    EXPECT_TRUE(store->removePreset(p));
    EXPECT_EQ(bank("Keys")->presetNumbers(), (std::vector<int64_t>{-2}));
    EXPECT_EQ(store->favoritesBank()->presetNumbers(), (std::vector<int64_t>{-1}));  // left in the favourites
    EXPECT_TRUE(std::filesystem::exists(folder.file("preset-1.oxalPreset")));
    EXPECT_FALSE(store->removePreset(p));
    EXPECT_FALSE(store->deletePreset(p));  // no longer in the store

    // Deleting goes further than removing: the file, the entry in the bank and the preset in the
    // store all go.
    EXPECT_TRUE(store->deletePreset(preset(-2)));
    EXPECT_FALSE(std::filesystem::exists(folder.file("preset-2.oxalPreset")));
    EXPECT_FALSE(preset(-2));
    EXPECT_TRUE(bank("Keys")->presetNumbers().empty());

    // The file disappears behind the store's back. The delete still counts as done because the
    // wanted state is already reached, though the failed file removal is logged.
    std::filesystem::remove(folder.file("preset-3.oxalPreset"));
    CapturingConsole console;
    EXPECT_TRUE(store->deletePreset(preset(-3)));  // gone already: still deleted
    EXPECT_TRUE(console.contains("error deleting preset Warm: "));
}

TEST_F(Ops, AFailedDeleteChangesNothingAndReportsFailure) {
    // A preset read from a file of another name is deleted there, and written back there.
    writePlist(folder.file("My Pad.oxalPreset"), presetDict(-40, "My Pad"));
    auto reopened = folder.open();
    // The fixture's preset() searches the first store, so this lookup goes through the reopened
    // one.
    auto mine = [&] {
        for (const auto& p : reopened->presets())
            if (p->id() == -40) return p;
        return PresetPtr();
    }();
    ASSERT_TRUE(mine);
    // The preset is put into a bank so that the checks below can see whether a delete changed the
    // list.
    reopened->userBanks()[0]->addPreset(mine);
    EXPECT_EQ(reopened->renamePreset(-40, "My Pad 2"), "My Pad 2");
    EXPECT_EQ(readPlist(folder.file("My Pad.oxalPreset")).at("name"), PlistValue("My Pad 2"));
    EXPECT_FALSE(std::filesystem::exists(folder.file("preset-40.oxalPreset")));

    // A folder with something in it takes the place of the preset file, so removing that path
    // fails with a real file system error, unlike a missing file, which counts as deleted.
    std::filesystem::remove(folder.file("My Pad.oxalPreset"));
    std::filesystem::create_directories(folder.file("My Pad.oxalPreset/inside"));  // cannot be unlinked
    CapturingConsole console;
    EXPECT_FALSE(reopened->deletePreset(mine));
    EXPECT_TRUE(console.contains("error deleting preset My Pad 2: "));
    // A failed delete must leave the bank's list as it was. Otherwise memory would have dropped a
    // preset that is still on disk and would return at the next start.
    EXPECT_TRUE(reopened->userBanks()[0]->contains(-40));
    std::filesystem::remove_all(folder.file("My Pad.oxalPreset"));
    EXPECT_TRUE(reopened->deletePreset(mine));
    EXPECT_FALSE(reopened->userBanks()[0]->contains(-40));
}

// deleteBank takes an index into allCollections(), not a bank id. Indices 0 to 2 are the read-only
// collections, so Keys is 3 although its id is 4. An index below 0 or past the end is refused. A
// preset of the deleted bank goes with it unless another user bank lists it; the favourites do not
// count, so -2 is deleted although it is a favourite.
TEST_F(Ops, DeletingABankRemovesItsFileAndOnlyPresetsNoOtherBankLists) {
    bank("Pads")->addPreset(preset(-1));  // -1 shared by Keys and Pads
    bank("Pads")->save();
    store->setFavorite(-2, true);
    store->setFavorite(-1, true);
    EXPECT_FALSE(store->deleteBank(0));
    EXPECT_FALSE(store->deleteBank(1));
    EXPECT_FALSE(store->deleteBank(2));  // favourites
    EXPECT_FALSE(store->deleteBank(-1));
    EXPECT_FALSE(store->deleteBank(50));
    EXPECT_TRUE(store->deleteBank(3));  // Keys
    EXPECT_FALSE(std::filesystem::exists(folder.file("bank4.oxalPresetBank")));
    EXPECT_TRUE(preset(-1));  // Pads still lists it
    EXPECT_FALSE(preset(-2));
    EXPECT_FALSE(std::filesystem::exists(folder.file("preset-2.oxalPreset")));
    // The deleted -2 is gone from the favourites as well, so no dead entry is left there.
    EXPECT_EQ(store->favoritesBank()->presetNumbers(), (std::vector<int64_t>{-1}));
    std::vector<std::optional<uint8_t>> midi;
    for (const auto& b : store->userBanks()) midi.push_back(b->midiNumber());
    EXPECT_EQ(midi, (std::vector<std::optional<uint8_t>>{1, 2}));
    // Pads moves from MIDI number 2 to 1 when Keys goes, and the new number must reach its file,
    // not just memory.
    EXPECT_EQ(readPlist(folder.file("bank5.oxalPresetBank")).at("midiNumber"), PlistValue(1));

    // A bank read from a file of another name loses that file.
    writePlist(folder.file("Imported.oxalPresetBank"), bankDict(30, "Imported", {-3}, {}, 9));
    auto reopened = folder.open();
    auto all = reopened->allCollections();
    int64_t index = -1;
    // The index is looked up by name because it depends on how the bank is placed among the
    // others.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i]->name() == "Imported") index = int64_t(i);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(reopened->deleteBank(index));
    EXPECT_FALSE(std::filesystem::exists(folder.file("Imported.oxalPresetBank")));
    // The file removed is the one the bank was read from, and the files of other banks stay.
    EXPECT_TRUE(std::filesystem::exists(folder.file("bank5.oxalPresetBank")));
}

TEST_F(Ops, TheLastWritableBankIsReplacedAndFailedDeletesChangeNothing) {
    StoreFolder single;
    auto only = single.open();
    ASSERT_EQ(only->userBanks().size(), 1u);
    const int64_t init = only->userBanks()[0]->presetNumbers()[0];
    std::filesystem::remove(single.file("bank4.oxalPresetBank"));
    // A folder that is not empty stands where the bank file was, so removing it fails. The bank
    // must then stay in memory as well.
    std::filesystem::create_directories(single.file("bank4.oxalPresetBank/x"));
    CapturingConsole console;
    EXPECT_FALSE(only->deleteBank(3));
    EXPECT_TRUE(console.contains("could not remove item at " + single.file("bank4.oxalPresetBank")));
    EXPECT_EQ(only->userBanks().size(), 1u);
    std::filesystem::remove_all(single.file("bank4.oxalPresetBank"));
    // With no other writable bank left, an empty "User Bank" takes the place of the deleted one,
    // so there is still a bank for new presets. It gets no "Init" preset, unlike at first start.
    EXPECT_TRUE(only->deleteBank(3));
    ASSERT_EQ(only->userBanks().size(), 1u);
    EXPECT_EQ(only->userBanks()[0]->name(), "User Bank");
    EXPECT_TRUE(only->userBanks()[0]->presetNumbers().empty());
    // The id is negative, so to_string supplies the hyphen: -1 gives "preset-1.oxalPreset".
    EXPECT_FALSE(std::filesystem::exists(single.file("preset" + std::to_string(init) + ".oxalPreset")));
}

TEST_F(Ops, MovingBanksRenumbersThem) {
    // Collection indices: 0 All, 1 Alphabetical, 2 Favorites, 3 Keys, 4 Pads, 5 User Bank.
    store->moveBank(5, 3);
    // Read from the store after the move. The names show the new order, and the MIDI numbers show
    // that they follow position and do not travel with the bank.
    std::vector<std::string> names;
    std::vector<std::optional<uint8_t>> midi;
    for (const auto& b : store->userBanks()) names.push_back(b->name()), midi.push_back(b->midiNumber());
    EXPECT_EQ(names, (std::vector<std::string>{"User Bank", "Keys", "Pads"}));
    EXPECT_EQ(midi, (std::vector<std::optional<uint8_t>>{1, 2, 3}));
    // The user bank has id 6, so its file is still bank6. A move changes the MIDI number and
    // leaves the id and file name alone.
    EXPECT_EQ(readPlist(folder.file("bank6.oxalPresetBank")).at("midiNumber"), PlistValue(1));
    CapturingConsole console;
    // The three fixed collections are subtracted from both indices, so 1 and 4 become -2 and 1 in
    // the message. A source that is not a user bank is refused, and nothing moves.
    store->moveBank(1, 4);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"move bank from 1 to 4", "cannot move -2 to 1... have 3 items"}));
    console.clear();
    // 3 becomes 0, which is valid, but 9 becomes 6, past the end of three banks. The target is
    // checked as well as the source.
    store->moveBank(3, 9);
    EXPECT_TRUE(console.contains("cannot move 0 to 6... have 3 items"));
}

TEST_F(Ops, BankCollectionOperations) {
    // The name is made unique, and the id and MIDI number each follow the highest in use: ids 4 to
    // 6 give 7, and three numbered banks give 4.
    auto created = store->createNewBank("Keys");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name(), "Keys 1");
    EXPECT_EQ(created->id(), 7);
    EXPECT_EQ(*created->midiNumber(), 4);
    EXPECT_TRUE(std::filesystem::exists(folder.file("bank7.oxalPresetBank")));

    // Bank names are compared without regard to case and against the fixed collections as well, so
    // "all" clashes with "All" and "pads" with "Pads". Unlike a new bank, a rename that clashes is
    // refused and gets no number. The bank's own name is left out of the comparison.
    EXPECT_EQ(store->renameBank(3, "KEYS"), "KEYS");  // its own name in other letters
    EXPECT_FALSE(store->renameBank(3, "all"));
    EXPECT_FALSE(store->renameBank(3, "pads"));
    EXPECT_FALSE(store->renameBank(0, "x"));
    EXPECT_FALSE(store->renameBank(-1, "x"));
    // The favourites cannot be deleted, but they can be renamed. "All" at index 0 cannot.
    EXPECT_EQ(store->renameBank(2, "Faves"), "Faves");  // flags play no part

    // Marking the same favourite twice must list it once.
    store->setFavorite(-1, true);
    store->setFavorite(-1, true);
    EXPECT_EQ(store->favoritesBank()->presetNumbers(), (std::vector<int64_t>{-1}));
    std::filesystem::remove(folder.file("favoritesBank.oxalPresetBank"));
    // 77 was not a favourite, so the list does not change, but the file is written all the same.
    // Deleting it first is what makes the write visible.
    store->setFavorite(77, false);
    EXPECT_EQ(numbersOf(readPlist(folder.file("favoritesBank.oxalPresetBank"))), (std::vector<int64_t>{-1}));

    EXPECT_EQ(store->getOwningBank(-3), bank("Pads"));
    EXPECT_EQ(store->getAllOwningBanks(-3).size(), 1u);
    EXPECT_FALSE(store->getOwningBank(99));
}

TEST_F(Ops, SharedBanksComeBackAsNewBanksWithNewPresets) {
    // This call takes the bank's id, 4, and not its index in the list.
    auto url = store->getShareURLForBank(4);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), shares.path("documents") + "/Keys.oxalPresetBank");
    auto shared = readPlist(url->path());
    EXPECT_EQ(shared.at("presetDictionaries").get<PlistArray>()->size(), 2u);
    CapturingConsole console;
    EXPECT_FALSE(store->getShareURLForBank(42));
    EXPECT_TRUE(console.contains("Could not find bank w/ id 42"));

    // The originals are still in the store, so everything brought back gets a new identity: the
    // bank becomes 7 and "Keys 1", and its presets become -5 and -6 with numbered names. Nothing
    // in the store is replaced.
    auto back = store->importBank(*url);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id(), 7);
    EXPECT_EQ(back->name(), "Keys 1");
    EXPECT_TRUE(back->canEditBank() && back->canEditPresets());
    EXPECT_EQ(back->presetNumbers(), (std::vector<int64_t>{-5, -6}));
    EXPECT_EQ(namesOf(back->presets()), (std::vector<std::string>{"Rhodes 1", "Wurli 1"}));
    EXPECT_TRUE(std::filesystem::exists(folder.file("bank7.oxalPresetBank")));

    auto preset = store->getShareURL(-1);
    ASSERT_TRUE(preset);
    // A single preset is shared from the caches folder, while a bank goes to the documents folder.
    EXPECT_EQ(preset->path(), shares.path("caches") + "/Rhodes.oxalPreset");
    // The local variable named preset hides the fixture's method, so the call needs this->.
    EXPECT_EQ(readPlist(preset->path()), *this->preset(-1)->dictionary());
    console.clear();
    EXPECT_FALSE(store->getShareURL(99));
    EXPECT_TRUE(console.contains("failed to find preset id = 99"));
}

TEST_F(Ops, HostileImportsAreRefusedWithAMessage) {
    std::string deep = "<plist>";
    // 5000 arrays open and none closes. The reader has to stop at a depth limit, because following
    // each level by recursion could exhaust the stack.
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    const std::string path = shares.write("deep.oxalPresetBank", deep);
    // The length 10 is needed because the bytes end with a zero, at which a plain C string would
    // stop. The eight characters and two bytes make 10.
    const std::string binaryPath = shares.write("loop.oxalPresetBank", std::string("bplist00\xA1\x00", 10));
    CapturingConsole console;
    EXPECT_FALSE(store->importBank(URL(path)));
    EXPECT_TRUE(console.contains("no bank found at file://" + path));
    EXPECT_TRUE(console.contains("file exists? true"));
    EXPECT_TRUE(console.contains("nested too deeply"));
    EXPECT_FALSE(store->importBank(URL(binaryPath)));
    // The same unreadable file goes through the preset import too, since each entry point has its
    // own error message.
    EXPECT_FALSE(store->importPreset(URL(path), true));
    EXPECT_TRUE(console.contains("could not import " + path));
    // The three banks from the start show that no refused import left a bank behind.
    EXPECT_EQ(store->userBanks().size(), 3u);
}

TEST(SafeFileNames, StayOneValidNameInsideTheirFolder) {
    // A file name may have 255 bytes. ".oxalPreset" takes 11, so 244 of the 300 letters remain.
    const std::string longName(300, 'x');
    std::string longUTF8;
    for (int i = 0; i < 200; ++i) longUTF8 += "\xC3\xA9";  // é
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"Pad", "Pad.oxalPreset"},
        {"a/b", "a_b.oxalPreset"},
        {"../../etc/passwd", ".._.._etc_passwd.oxalPreset"},
        {"..", "Untitled.oxalPreset"},
        {".", "Untitled.oxalPreset"},
        {"", "Untitled.oxalPreset"},
        {std::string("a\0b", 3), "a_b.oxalPreset"},
        {"tab\there\n", "tab_here_.oxalPreset"},
        {longName, std::string(244, 'x') + ".oxalPreset"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safeFileName(c.name, "oxalPreset"), c.expected) << c.name;
        // With the slashes replaced, the dots in "../../etc/passwd" are plain characters of one
        // name. The parent of the result is still the share folder, for "." and ".." too.
        auto url = fileURLInside(URL("/tmp/share"), c.name, "oxalPreset");
        ASSERT_TRUE(url);
        EXPECT_EQ(url->deletingLastPathComponent().path(), "/tmp/share");
    }
    std::string cut = safeFileName(longUTF8, "oxalPreset");
    EXPECT_LE(cut.size(), 255u);
    // The extension has 11 bytes, so the total is odd exactly when the part before it is even.
    // Cutting a two-byte character in half would make the total even.
    EXPECT_EQ(cut.size() % 2, 1u);  // whole two-byte characters, then ".oxalPreset" (11 bytes)
}

TEST(StoreFolders, CreateTheBanksFolderAndClearOnlyPresetFiles) {
    testsupport::ScratchDir dir;
    // The parents "a" and "a/b" do not exist yet and are created along the way. The second call
    // finds the folder and returns the same path.
    auto made = BanksFromDisk::getOrCreateBanksDirectory(URL(dir.path("a/b")), "Presets");
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(made->path()));
    EXPECT_EQ(BanksFromDisk::getOrCreateBanksDirectory(URL(dir.path("a/b")), "Presets")->path(), made->path());
    dir.write("file", "x");
    CapturingConsole console;
    // The parent is a plain file, so no folder can be made in it. The caller gets no URL, and the
    // reason goes to the console.
    EXPECT_FALSE(BanksFromDisk::getOrCreateBanksDirectory(URL(dir.path("file")), "Presets"));
    EXPECT_TRUE(console.contains("could not create directory Presets in " + dir.path("file") + " :"));

    for (const char* name : {"bank4.oxalPresetBank", "preset-1.oxalPreset", "notes.txt"}) dir.write(std::string("c/") + name, "x");
    // A folder that carries the preset extension must survive, because clearing is meant for
    // files.
    std::filesystem::create_directories(dir.path("c/sub.oxalPreset"));
    BanksFromDisk::clearAllBanks(URL(dir.path("c")), platform::FileManager::defaultManager(),
                                 {"oxalPresetBank", "oxalPreset"});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path("c"))) left.push_back(e.path().filename());
    // The directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "sub.oxalPreset"}));
    console.clear();
    // A folder that cannot be listed is reported on the console and clears nothing. No exception
    // reaches the caller.
    BanksFromDisk::clearAllBanks(URL(dir.path("none")), platform::FileManager::defaultManager(), {"x"});
    EXPECT_TRUE(console.contains("Could not get files in url " + dir.path("none") + ": "));
}

namespace {

// Fails every atomic write while it lives, as a full disk does.
struct FullDisk {
    FullDisk() {
        // The hook's return value is the error number the write reports, here the one for no space
        // left.
        platform::setAtomicWriteFailureHook([](const URL&) { return ENOSPC; });
    }
    // The hook is global. Clearing it in the destructor restores normal writes even when a failed
    // assertion leaves the block early.
    ~FullDisk() { platform::setAtomicWriteFailureHook(nullptr); }
};

}  // namespace

TEST_F(Ops, NamesTheStoreCannotKeepAreRefusedAtEveryEntryPoint) {
    // The explicit length keeps the zero byte and what follows it: 3 + 1 + 4 characters. XML has
    // no way to write that character, so such a name could not be stored in a preset or bank file.
    const std::string nul("Bad\0Name", 8);
    const auto before = folder.snapshot();
    CapturingConsole console;
    EXPECT_FALSE(store->renamePreset(-1, nul));
    EXPECT_EQ(preset(-1)->name(), "Rhodes");
    EXPECT_FALSE(store->createNewBank(nul));
    EXPECT_FALSE(store->importPreset(presetDict(-40, nul), false));
    EXPECT_FALSE(store->importPreset(presetDict(-40, nul), true));
    PresetBankCollection& banks = *store;
    // Here the bank's name is bad but its preset is good. The snapshot below shows that the preset
    // was not written before the bank was refused.
    EXPECT_FALSE(banks.importBank(bankDict(9, nul, {1}, {presetDict(1, "Fine")})));
    EXPECT_FALSE(store->renameBank(bank("Keys"), nul));
    EXPECT_EQ(bank("Keys")->name(), "Keys");
    EXPECT_EQ(folder.snapshot(), before);  // no file written, none left behind

    // Later writes of the banks still work, and survive a restart.
    auto added = bank("Keys")->createNewInitPreset();
    // A bank file embeds its presets, so a bad name left in memory by a refused call would spoil
    // this save. That is why the check goes on to save the bank and read it back.
    ASSERT_TRUE(added);
    ASSERT_TRUE(bank("Keys")->save());
    auto reopened = folder.open();
    bool found = false;
    for (const auto& b : reopened->userBanks())
        if (b->name() == "Keys") found = b->contains(added->id());
    EXPECT_TRUE(found);
}

TEST_F(Ops, AFullDiskFailsNewBanksAndPresetsWithMemoryInStepWithTheDisk) {
    const auto banks = store->userBanks().size();
    const auto presets = store->presets().size();
    const auto before = folder.snapshot();
    {
        // Each operation in this block meets a failing write, and the hook is removed at the
        // closing brace. The counts and files are compared after it.
        FullDisk full;
        CapturingConsole console;
        EXPECT_FALSE(store->createNewBank("New"));
        EXPECT_FALSE(store->createNewInitPreset());
        EXPECT_FALSE(store->importPreset(presetDict(-50, "Imported"), true));
        PresetBankCollection& banks = *store;
        EXPECT_FALSE(banks.importBank(bankDict(9, "Brought", {1}, {presetDict(1, "Along")})));
        EXPECT_FALSE(store->duplicatePreset(-1));
        EXPECT_FALSE(store->renamePreset(-1, "Renamed"));
        // The rename must put the old name back when the write fails. Otherwise the store would
        // show a name that is lost at the next start.
        EXPECT_EQ(preset(-1)->name(), "Rhodes");
    }
    // Nothing that failed to reach the disk may stay in memory, or it would vanish at the next
    // start.
    EXPECT_EQ(store->userBanks().size(), banks);
    EXPECT_EQ(store->presets().size(), presets);
    EXPECT_FALSE(bank("New"));
    EXPECT_EQ(folder.snapshot(), before);
    // With room again the same operations work.
    auto made = store->createNewBank("New");
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::exists(folder.file("bank" + std::to_string(made->id()) + ".oxalPresetBank")));
    EXPECT_TRUE(store->createNewInitPreset());
}

TEST(StoreFolderSpelling, AFolderWithATrailingDoubleSlashTakesItsLockOnce) {
    StoreFolder folder;
    auto configuration = folder.configuration();
    // The same folder spelled with extra slashes. Creating a bank and a preset must work through
    // this spelling, and opening the folder the usual way must show the same number of banks.
    configuration.storageURL = URL(folder.store + "//");
    auto store = BanksFromDisk::create(configuration);
    ASSERT_TRUE(store);
    auto made = store->createNewBank("New");
    ASSERT_TRUE(made);
    EXPECT_TRUE(store->createNewInitPreset());
    EXPECT_EQ(folder.open()->userBanks().size(), store->userBanks().size());
}

TEST_F(Ops, ABankImportTakesUpToItsCapAndWritesEveryFileOfIt) {
    const auto before = folder.snapshot();
    std::vector<int64_t> numbers;
    std::vector<PlistDictionary> presets;
    // Runs to one above the limit, so the first import holds 10001 presets and is the smallest
    // that must be refused.
    for (int64_t id = 1; id <= int64_t(PresetBankCollection::kMaximumImportPresets) + 1; ++id) {
        numbers.push_back(id);
        presets.push_back(PlistDictionary{{"preset-number", PlistValue(id)}, {"name", PlistValue("P")}});
    }
    PresetBankCollection& banks = *store;
    {
        CapturingConsole console;
        EXPECT_FALSE(banks.importBank(bankDict(9, "Huge", numbers, presets)));
        EXPECT_TRUE(console.contains("cannot import bank: it holds 10001 presets, more than the 10000 one import takes"));
    }
    // The size is checked before the first write, so a refused bank leaves no files to clean up.
    EXPECT_EQ(folder.snapshot(), before);

    // 300 presets of one name: unique names and ids, every file in place, the same after a restart.
    numbers.resize(300);
    presets.resize(300);
    auto made = banks.importBank(bankDict(9, "Many", numbers, presets));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->presets().size(), 300u);
    std::set<std::string> names;
    for (const auto& p : made->presets()) {
        names.insert(p->name());
        // The new ids are negative, so the number brings its own hyphen into the file name.
        EXPECT_TRUE(std::filesystem::exists(folder.file("preset" + std::to_string(p->id()) + ".oxalPreset")));
    }
    EXPECT_EQ(names.size(), 300u);
    // The first preset keeps "P" and the other 299 are counted from 1, so the last is "P 299".
    // Together with the set's size this shows that no number is used twice.
    EXPECT_TRUE(names.count("P") && names.count("P 1") && names.count("P 299"));
    auto reopened = folder.open();
    for (const auto& b : reopened->userBanks())
        if (b->name() == "Many") {
            // Compares the lists in order, so the bank must come back with the same presets in the
            // same sequence.
            EXPECT_EQ(b->presetNumbers(), made->presetNumbers());
        }
}
