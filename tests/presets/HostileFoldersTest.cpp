// The store over folders it did not write itself (banks copied in from elsewhere, files left by
// other programs, hostile content): it loads in one pass, never writes back less than it read,
// and keeps every bank writable.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "tests/testsupport/presets/PresetTestSupport.h"

using namespace testsupport;
using platform::CapturingConsole;
using platform::URL;

namespace {

// A binary property list whose text `marked` has its "#" turned into NUL (the XML form cannot
// hold one).
void writeWithNUL(const std::string& path, const PlistDictionary& dict, const std::string& marked) {
    auto bytes = platform::PropertyListSerialization::data(PlistValue(dict), platform::PropertyListFormat::binary);
    // Searches the encoded bytes directly, which works because a binary property list stores ASCII
    // text as plain bytes. The marked text must therefore be ASCII. Swapping one byte for another
    // keeps the length and the offsets in the file valid.
    auto at = std::search(bytes.begin(), bytes.end(), marked.begin(), marked.end());
    EXPECT_NE(at, bytes.end());
    if (at != bytes.end()) at[std::ptrdiff_t(marked.find('#'))] = 0;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Numbers count down while names count up from 0: from -1 with a count of 3 gives -1, -2, -3 named
// stem 0, stem 1, stem 2.
std::vector<PlistDictionary> numberedPresets(int64_t from, int count, const std::string& stem) {
    std::vector<PlistDictionary> out;
    for (int i = 0; i < count; ++i) out.push_back(presetDict(from - i, stem + " " + std::to_string(i)));
    return out;
}

// Counts down exactly as numberedPresets does, so that a bank built from both lists the same
// presets it embeds.
std::vector<int64_t> numbersFrom(int64_t from, int count) {
    std::vector<int64_t> out;
    for (int i = 0; i < count; ++i) out.push_back(from - i);
    return out;
}

// The names of the preset dictionaries a bank file holds.
std::vector<std::string> embeddedNames(const PlistDictionary& bank) {
    std::vector<std::string> out;
    auto it = bank.find("presetDictionaries");
    // A dictionary without the key yields no names, so preset files can be passed in as well as
    // bank files.
    if (it != bank.end())
        for (const auto& v : *it->second.get<PlistArray>())
            out.push_back(*v.get<PlistDictionary>()->at("name").get<std::string>());
    return out;
}

// Gives the presets the store could resolve, not everything the bank lists. An absent bank gives
// an empty list, so a comparison fails cleanly instead of following a null pointer.
std::vector<std::string> presetNames(BanksFromDisk& store, const std::string& bank) {
    auto b = bankNamed(store, bank);
    return b ? namesOf(b->presets()) : std::vector<std::string>{};
}

// Rewrites every user bank's file (a bank moved to the end and back renumbers them all).
void rewriteEveryBank(BanksFromDisk& store) {
    for (const auto& b : store.userBanks()) b->save();
}

// One damaged or foreign folder and what must hold once it is loaded. The folder is prepared once,
// but the check runs after two separate starts, so it must hold for a store that has already
// repaired the folder. Messages that appear only during the repair belong under first.
struct Hostile {
    const char* what;
    std::function<void(StoreFolder&)> make;
    // Run after the first start (`first`) and again after a second one.
    std::function<void(StoreFolder&, BanksFromDisk&, const CapturingConsole&, bool first)> check;
};

}  // namespace

TEST(HostileFolders, LoadKeepsEverythingItReadAndEveryBankWritable) {
    const std::vector<Hostile> cases = {
        {"a bank copied in from another machine, its presets only inside it",
         [](StoreFolder& f) {
             // All 40 presets exist only as dictionaries inside the bank; no preset file is
             // written for them.
             writePlist(f.file("bank4.oxalPresetBank"), bankDict(4, "Shared", numbersFrom(-1, 40), numberedPresets(-1, 40, "Far"), 1));
         },
         [](StoreFolder& f, BanksFromDisk& store, const CapturingConsole& console, bool first) {
             EXPECT_EQ(presetNames(store, "Shared").size(), 40u);
             // Each embedded preset must have received a file of its own. Number -40 is the
             // fortieth counting down from -1, and with names counted from 0 it is Far 39.
             auto last = readPlist(f.file("preset-40.oxalPreset"));
             EXPECT_EQ(last["name"], PlistValue("Far 39"));
             // By the second start the presets have their own files, so nothing is left to join
             // and the message is not expected again.
             if (first) {
                 EXPECT_TRUE(console.contains("bank Shared: 40 presets stored only in its file joined the store"));
             }
         }},
        {"a bank holding one preset nothing else holds",
         [](StoreFolder& f) {
             // Fine exists both as a file and as a copy inside its bank, and must appear once.
             // Only Here has no file, so loading must take it from the bank.
             writePlist(f.file("preset-1.oxalPreset"), presetDict(-1, "Fine"));
             writePlist(f.file("bank4.oxalPresetBank"), bankDict(4, "Keys", {-1}, {presetDict(-1, "Fine")}, 1));
             writePlist(f.file("bank5.oxalPresetBank"), bankDict(5, "Rare", {7}, {presetDict(7, "Only Here")}, 9));
         },
         [](StoreFolder&, BanksFromDisk& store, const CapturingConsole&, bool) {
             EXPECT_EQ(presetNames(store, "Rare"), (std::vector<std::string>{"Only Here"}));
             EXPECT_EQ(presetNames(store, "Keys"), (std::vector<std::string>{"Fine"}));
         }},
        {"a bank whose preset file exists but cannot be read",
         [](StoreFolder& f) {
             // The text breaks off in the middle of an element, so it cannot be parsed, although
             // the file name claims preset -2.
             std::ofstream(f.file("preset-2.oxalPreset")) << "<plist><dict><key>name";
             writePlist(f.file("bank4.oxalPresetBank"), bankDict(4, "Keys", {-2}, {presetDict(-2, "Embedded")}, 3));
         },
         [](StoreFolder& f, BanksFromDisk& store, const CapturingConsole&, bool) {
             // Neither the file nor the bank's copy is touched: the copy travels with the bank.
             EXPECT_EQ(testsupport::readBytes(f.file("preset-2.oxalPreset")), "<plist><dict><key>name");
             EXPECT_EQ(bankNamed(store, "Keys")->presetNumbers(), (std::vector<int64_t>{-2}));
             // Saving normally embeds what the presets resolve to, and -2 resolves to nothing. The
             // copy already in the bank file must be carried over, or this rewrite would destroy
             // the last readable version.
             rewriteEveryBank(store);
             EXPECT_EQ(embeddedNames(readPlist(f.file("bank4.oxalPresetBank"))), (std::vector<std::string>{"Embedded"}));
         }},
        {"two bank files with the same id",
         [](StoreFolder& f) {
             writePlist(f.file("bank4.oxalPresetBank"), bankDict(4, "Mine", {}, {}, 1));
             writePlist(f.file("bank4 copy.oxalPresetBank"), bankDict(4, "Copied", {}, {}, 2));
         },
         [](StoreFolder& f, BanksFromDisk& store, const CapturingConsole&, bool) {
             // An assertion rather than an expectation, because the lines below use both pointers.
             ASSERT_TRUE(bankNamed(store, "Mine") && bankNamed(store, "Copied"));
             EXPECT_EQ(bankNamed(store, "Mine")->id(), 4);
             const int64_t copied = bankNamed(store, "Copied")->id();
             // One bank keeps id 4 and the other moves to a higher one. The new id must also reach
             // its file, or the clash would come back at the next start.
             EXPECT_GT(copied, 4);
             auto copy = readPlist(f.file("bank4 copy.oxalPresetBank"));
             EXPECT_EQ(copy["id"], PlistValue(copied));
             // Operations by id reach the bank they name.
             EXPECT_TRUE(store.renameBank(bankNamed(store, "Copied"), "Renamed"));
             EXPECT_TRUE(bankNamed(store, "Mine"));
             EXPECT_TRUE(bankNamed(store, "Renamed"));
         }},
        {"a bank with the favourites' id",
         [](StoreFolder& f) { writePlist(f.file("odd.oxalPresetBank"), bankDict(2, "Odd", {}, {}, 1)); },
         [](StoreFolder&, BanksFromDisk& store, const CapturingConsole&, bool) {
             ASSERT_TRUE(bankNamed(store, "Odd"));
             // User banks have ids from 4 upwards, so a file claiming 2 gets a new id and the
             // favourites keep theirs.
             EXPECT_GE(bankNamed(store, "Odd")->id(), 4);
             EXPECT_EQ(store.favoritesBank()->id(), 2);
         }},
        {"a preset whose texts hold a NUL character",
         [](StoreFolder& f) {
             writeWithNUL(f.file("preset-1.oxalPreset"), presetDict(-1, "Bad#Name"), "Bad#Name");
             writePlist(f.file("preset-2.oxalPreset"), presetDict(-2, "Good"));
             writePlist(f.file("bank4.oxalPresetBank"), bankDict(4, "Keys", {-1, -2}, {}, 1));
         },
         [](StoreFolder& f, BanksFromDisk& store, const CapturingConsole& console, bool) {
             EXPECT_TRUE(console.contains("not read: a text with a NUL character cannot be stored"));
             auto keys = bankNamed(store, "Keys");
             EXPECT_EQ(namesOf(keys->presets()), (std::vector<std::string>{"Good"}));
             // The refused preset is missing from the resolved list but not from the bank: saving
             // must still write -1, or its place would be lost for good.
             EXPECT_TRUE(keys->save());
             EXPECT_EQ(numbersOf(readPlist(f.file("bank4.oxalPresetBank"))), (std::vector<int64_t>{-1, -2}));
         }},
        {"a bank whose name holds a NUL character",
         [](StoreFolder& f) {
             writeWithNUL(f.file("bank4.oxalPresetBank"), bankDict(4, "Bad#Bank", {}, {}, 1), "Bad#Bank");
         },
         [](StoreFolder&, BanksFromDisk& store, const CapturingConsole& console, bool) {
             EXPECT_TRUE(store.userBanks().empty());  // and no first-start banks over it
             EXPECT_TRUE(console.contains("a name with a NUL character cannot be stored"));
         }},
        {"a bank listing more presets than a bank takes",
         [](StoreFolder& f) {
             // One more than the limit. The bank is refused as a whole instead of being cut to
             // 10000, since a shortened bank could later be written back over the longer file.
             writePlist(f.file("bank4.oxalPresetBank"), bankDict(4, "Huge", numbersFrom(-1, int(kMaximumBankPresets) + 1), {}, 1));
         },
         [](StoreFolder&, BanksFromDisk& store, const CapturingConsole& console, bool) {
             EXPECT_TRUE(store.userBanks().empty());
             EXPECT_TRUE(console.contains("Huge holds 10001 presets, more than the 10000 a bank takes"));
         }},
        {"a bank listing thousands of presets that are gone",
         [](StoreFolder& f) {
             writePlist(f.file("bank4.oxalPresetBank"), bankDict(4, "Lost", numbersFrom(-1, 5000), {}, 1));
         },
         [](StoreFolder&, BanksFromDisk& store, const CapturingConsole& console, bool) {
             // Numbers that resolve to nothing remain listed, so the presets can return if their
             // files do.
             EXPECT_EQ(bankNamed(store, "Lost")->presetNumbers().size(), 5000u);
             EXPECT_TRUE(console.contains("5000 presets of bank Lost could not be read; they stay in the bank"));
             // One summary, not a line per number.
             EXPECT_LT(console.lines().size(), 40u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFolder folder;
        // Offers a bank that a store sets up on its first start in an empty folder. Each case
        // already has a bank file, so Seed must not appear, not even when that file is refused.
        folder.addDefaultBank("Seed", {"Seeded"});
        c.make(folder);
        // Taken before the store opens, because opening may itself rewrite files. It is the
        // reference for the loss check below.
        const auto before = folder.snapshot();
        {
            CapturingConsole console;
            auto store = folder.open();
            c.check(folder, *store, console, true);
            EXPECT_FALSE(bankNamed(*store, "Seed")) << "first-start banks seeded over existing bank files";
        }
        // What a bank file held is still held by the folder, in a preset file or a bank file.
        std::set<std::string> held;
        // Collects preset names from both places that may hold them. A bank has a name as well, so
        // preset files are told apart by their preset-number key.
        for (const auto& name : folder.names()) {
            auto dict = readPlist(folder.file(name));
            if (auto it = dict.find("name"); it != dict.end() && dict.count("preset-number")) held.insert(*it->second.get<std::string>());
            for (const auto& n : embeddedNames(dict)) held.insert(n);
        }
        for (const auto& [name, file] : before) {
            PlistDictionary was;
            // Some cases contain files that are broken on purpose. Those leave the dictionary
            // empty and so add nothing to the comparison.
            try {
                const auto value = platform::PropertyListSerialization::propertyList(file.second.data(), file.second.size());
                if (auto* d = value.get<PlistDictionary>()) was = *d;
            } catch (const platform::Error&) {
            }
            // Names are compared, not files or numbers, so a preset may move from a bank into its
            // own file and still count as kept.
            for (const auto& n : embeddedNames(was)) EXPECT_TRUE(held.count(n)) << n << " of " << name << " was lost";
        }
        // A second start finds the same.
        CapturingConsole console;
        // The first store and its console are gone by now, so this start relies on the folder
        // alone. The new console exists before opening, which lets it catch the messages of the
        // load.
        auto again = folder.open();
        c.check(folder, *again, console, false);
    }
}

TEST(HostileFolders, DeletingAPresetKeepsTheUnreadableOnesOfItsBank) {
    StoreFolder folder;
    writePlist(folder.file("preset-1.oxalPreset"), presetDict(-1, "Going"));
    // This text is no property list, so preset -2 is listed by the bank but cannot be resolved.
    std::ofstream(folder.file("preset-2.oxalPreset")) << "half written by another program";
    writePlist(folder.file("preset-3.oxalPreset"), presetDict(-3, "Staying"));
    writePlist(folder.file("bank4.oxalPresetBank"), bankDict(4, "Keys", {-1, -2, -3}, {}, 1));
    {
        auto store = folder.open();
        auto keys = bankNamed(*store, "Keys");
        // Only -1 and -3 resolve, so front is -1 and back is -3. Rebuilding the list from the
        // resolved presets would drop -2; the expected {-2, -3} shows that just the deleted number
        // goes.
        ASSERT_TRUE(keys->deletePreset(keys->presets().front()));
        EXPECT_EQ(numbersOf(readPlist(folder.file("bank4.oxalPresetBank"))), (std::vector<int64_t>{-2, -3}));
        // The same rule holds when the deletion goes through the store instead of the bank, even
        // though the bank is then left with no readable preset.
        ASSERT_TRUE(store->removePreset(keys->presets().back()));
        EXPECT_EQ(numbersOf(readPlist(folder.file("bank4.oxalPresetBank"))), (std::vector<int64_t>{-2}));
    }
    // Once the file is whole again the preset is back in its bank.
    writePlist(folder.file("preset-2.oxalPreset"), presetDict(-2, "Back"));
    // The earlier store is closed, so this one reads the repaired file afresh. It finds the preset
    // in its bank only because -2 stayed in the bank's list.
    auto store = folder.open();
    EXPECT_EQ(presetNames(*store, "Keys"), (std::vector<std::string>{"Back"}));
}
