/*
 * Builds preset and bank dictionaries, writes them as property lists into a scratch folder, opens
 * a BanksFromDisk over it and reduces the results to ids, names or file contents that a test can
 * compare. StoreFolder owns the disk side: its constructor lays out the folders and the init
 * preset, and default banks must be added before configuration() or open(), which copy the list of
 * their URLs as it stands. TestPool is the counterpart without a disk, keeping its presets in a
 * vector and finding them by id.
 */
#pragma once
// Fixtures of the preset tests: preset and bank dictionaries, a plain pool, store folders.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/BanksFromDisk.h"
#include "presets/PresetBank.h"
#include "tests/testsupport/Scratch.h"

namespace testsupport {

using namespace tessaly;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

// Neither suffix has a leading dot. StoreFolder spells the same suffixes out in its file names, so
// a change here must be made there too.
inline constexpr const char* kBankSuffix = "oxalPresetBank";
inline constexpr const char* kPresetSuffix = "oxalPreset";

// A preset dictionary with an opaque full state beside the two keys.
inline PlistDictionary presetDict(int64_t number, const std::string& name, double cutoff = 0.1) {
    // The cutoff is the only part of the state that varies, so it can tell apart the states of two
    // presets.
    return {{"preset-number", PlistValue(number)},
            {"name", PlistValue(name)},
            {"stateDictionary", PlistValue(PlistDictionary{{"layer1FilterCutoff", PlistValue(cutoff)},
                                                           {"legato", PlistValue(true)}})},
            {"midiMappings", PlistValue(PlistArray{PlistValue(PlistDictionary{{"cc", PlistValue(7)}})})}};
}

inline PlistDictionary bankDict(int64_t id, const std::string& name, const std::vector<int64_t>& numbers,
                                const std::vector<PlistDictionary>& presets = {},
                                std::optional<int64_t> midi = std::nullopt) {
    // Numbers and dictionaries are filled independently, so a bank can list presets it carries no
    // dictionary for, or the reverse.
    PlistArray list, dicts;
    for (int64_t n : numbers) list.emplace_back(n);
    for (const auto& d : presets) dicts.emplace_back(d);
    PlistDictionary bank{{"name", PlistValue(name)},
                         {"id", PlistValue(id)},
                         {"presetNumbers", PlistValue(list)},
                         {"presetDictionaries", PlistValue(dicts)}};
    // Without a value the key is absent, not present with an empty value.
    if (midi) bank["midiNumber"] = PlistValue(*midi);
    return bank;
}

inline void writePlist(const std::string& path, const PlistDictionary& dict) {
    platform::writePropertyList(PlistValue(dict), platform::URL(path));
}

inline PlistDictionary readPlist(const std::string& path) {
    // When no dictionary can be had, the result is an empty one, so a test cannot tell that case
    // from an empty file dictionary.
    auto d = platform::dictionaryWithContentsOf(platform::URL(path));
    return d ? *d : PlistDictionary{};
}

inline std::vector<int64_t> numbersOf(const PlistDictionary& bank) {
    std::vector<int64_t> out;
    auto it = bank.find("presetNumbers");
    // A missing key, or a value that is not an array, gives an empty list. Elements must be
    // int64_t, because the pointer from get is dereferenced unchecked.
    if (it != bank.end() && it->second.get<PlistArray>())
        for (const auto& v : *it->second.get<PlistArray>()) out.push_back(*v.get<int64_t>());
    return out;
}

inline std::vector<int64_t> idsOf(const std::vector<PresetPtr>& presets) {
    // Order is kept, so comparing the result checks the presets' positions too.
    std::vector<int64_t> out;
    for (const auto& p : presets) out.push_back(p->id());
    return out;
}

inline std::vector<std::string> namesOf(const std::vector<PresetPtr>& presets) {
    std::vector<std::string> out;
    for (const auto& p : presets) out.push_back(p->name());
    return out;
}

// The user bank of that name, or null.
inline PresetBankPtr bankNamed(BanksFromDisk& store, const std::string& name) {
    // With duplicate names the first in the store's order wins.
    for (const auto& b : store.userBanks())
        if (b->name() == name) return b;
    return nullptr;
}

// A pool that holds presets in memory and does what the bank asks, recording deletions.
class TestPool : public PresetsDataSource {
public:
    std::vector<PresetPtr> held;
    std::vector<int64_t> deleted;

    // Keeps the id as given and does not look for one already held, so a test can choose its ids
    // exactly.
    void add(int64_t id, const std::string& name) { held.push_back(PresetFromDictionary::make(presetDict(id, name))); }
    std::vector<PresetPtr> presets() const override { return held; }
    using PresetsDataSource::importPreset;
    // The base's other overloads are brought in by the using line, since this override would hide
    // them. A dictionary that yields no preset returns null and leaves the pool unchanged. With
    // updateID, the new id is set before the preset joins the pool, so it is never held under the
    // old one.
    PresetPtr importPreset(const PresetDictionary& d, bool updateID) override {
        auto p = PresetFromDictionary::make(d);
        if (!p) return nullptr;
        if (updateID) p->setId(getSafePresetID(true));
        held.push_back(p);
        return p;
    }
    // Duplicating, like renaming and sharing below, is answered with an empty result and changes
    // nothing.
    PresetPtr duplicatePreset(int64_t) override { return nullptr; }
    // The 0 is only a placeholder: importPreset replaces it with an id from getSafePresetID.
    PresetPtr createNewInitPreset() override { return importPreset(presetDict(0, "Init"), true); }
    std::optional<std::string> renamePreset(int64_t, const std::string&) override { return std::nullopt; }
    std::optional<platform::URL> getShareURL(int64_t) override { return std::nullopt; }
    std::optional<PresetDictionary> getDictionary(int64_t n) override {
        for (const auto& p : held)
            if (p->id() == n) return p->dictionary();
        return std::nullopt;
    }
    // Hands the preset back without adding it to the pool.
    PresetPtr savePreset(const PresetPtr& p) override { return p; }
    bool removePreset(const PresetPtr& p) override {
        auto before = held.size();
        // Matches by id, not by pointer, so another object with the same id removes the held one,
        // and duplicates go together. The result tells whether anything was removed.
        held.erase(std::remove_if(held.begin(), held.end(), [&](const PresetPtr& q) { return q->id() == p->id(); }),
                   held.end());
        return held.size() != before;
    }
    bool deletePreset(const PresetPtr& p) override {
        // Recorded before the removal and whether or not the preset is held, so the list shows
        // what was requested. A plain removePreset leaves no record.
        deleted.push_back(p->id());
        return removePreset(p);
    }
};

// A store folder with the application's resources beside it.
struct StoreFolder {
    // Must stay ahead of the two paths: members are initialised in declaration order, and both are
    // built from it.
    testsupport::ScratchDir scratch{"presets-test"};
    std::string store = scratch.path("Presets");
    std::string resources = scratch.path("Resources");
    std::vector<platform::URL> defaults;

    StoreFolder() {
        std::filesystem::create_directories(store);
        std::filesystem::create_directories(resources + "/PresetBanks");
        writePlist(resources + "/initPreset.oxalPreset", presetDict(0, "Init"));
    }
    // Adds a default bank among the resources.
    void addDefaultBank(const std::string& name, const std::vector<std::string>& presetNames) {
        std::vector<PlistDictionary> dicts;
        std::vector<int64_t> numbers;
        for (size_t i = 0; i < presetNames.size(); ++i) {
            // Numbers start at 1 and cutoffs at 0: three names give presets 1, 2 and 3 with
            // cutoffs 0, 0.25 and 0.5.
            dicts.push_back(presetDict(int64_t(i) + 1, presetNames[i], 0.25 * double(i)));
            numbers.push_back(int64_t(i) + 1);
        }
        std::string path = resources + "/PresetBanks/" + name + ".oxalPresetBank";
        // Default banks all get id 100, so several of them differ by name and file but not by id.
        writePlist(path, bankDict(100, name, numbers, dicts));
        defaults.emplace_back(path);
    }
    BanksFromDisk::Configuration configuration(std::optional<platform::URL> factory = std::nullopt) const {
        BanksFromDisk::Configuration c;
        c.bankSuffix = kBankSuffix;
        c.presetSuffix = kPresetSuffix;
        c.storageURL = platform::URL(store);
        c.initPresetURL = platform::URL(resources + "/initPreset.oxalPreset");
        c.factoryBankName = "Factory";
        c.favoritesName = "Favorites";
        c.userBankName = "User Bank";
        c.factoryBankURL = factory;
        c.defaultBankURLs = defaults;
        return c;
    }
    // Each call uses a new configuration over the same folder, so a later open can check what an
    // earlier store left on disk.
    std::shared_ptr<BanksFromDisk> open(std::optional<platform::URL> factory = std::nullopt) const {
        return BanksFromDisk::create(configuration(factory));
    }
    std::string file(const std::string& name) const { return store + "/" + name; }
    // Names in the store folder (the lock file left out).
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(store))
            if (e.path().filename() != ".lock") out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the list comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Modification times (ns) and contents of every file in the folder.
    std::map<std::string, std::pair<int64_t, std::string>> snapshot() const {
        // Comparing two snapshots reveals a file rewritten with identical bytes, through its time,
        // as well as one whose contents changed. The time is folded into one number: 2 s and 5 ns
        // become 2000000005. If stat fails, the zeroed struct leaves it at 0.
        std::map<std::string, std::pair<int64_t, std::string>> out;
        for (const auto& name : names()) {
            struct stat st {};
            ::stat(file(name).c_str(), &st);
            out[name] = {int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         testsupport::readBytes(file(name))};
        }
        return out;
    }
};

}  // namespace testsupport
