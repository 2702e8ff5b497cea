#pragma once
// The interfaces every preset list speaks: collections (banks and views), preset pools, sources
// of collections, and the two plain collections (a fixed list, a sorted view of a pool).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "presets/Preset.h"

namespace tessaly {

class PresetBank;
class PresetsDataSource;
using PresetBankPtr = std::shared_ptr<PresetBank>;
using PresetsDataSourcePtr = std::shared_ptr<PresetsDataSource>;

// Bank dictionary keys (the bank file).
inline constexpr const char* kBankNameKey = "name";
inline constexpr const char* kBankIDKey = "id";
inline constexpr const char* kBankPresetNumbersKey = "presetNumbers";
inline constexpr const char* kBankCanEditBankKey = "canEditBank";
inline constexpr const char* kBankCanEditPresetsKey = "canEditPresets";
inline constexpr const char* kBankMIDINumberKey = "midiNumber";
inline constexpr const char* kBankPresetDictionariesKey = "presetDictionaries";

// The advisory lock file that writers of a preset folder hold (hidden: never read as a preset or bank).
inline constexpr const char* kFolderLockName = ".lock";
std::string folderLockPath(const URL& folder);

// A name lower-cased for comparisons (ASCII letters; other characters compare by code point).
std::string lowerCased(std::string name);

// Presets by id (the first of an id wins), for resolving many numbers at once.
std::unordered_map<int64_t, PresetPtr> indexByID(const std::vector<PresetPtr>& presets);

// "[3, 9, 12]"
std::string describeNumbers(const std::vector<int64_t>& numbers);
// The pool as console lines name it ("nil" without one).
std::string describePool(const PresetsDataSource* pool);

// A named list of presets: banks, the "All" and "Alphabetical" views, the favourites.
class PresetCollection {
public:
    virtual ~PresetCollection() = default;

    // The pool the numbers resolve in. Collections refer to their pool weakly: the pool (in
    // practice the store) owns them.
    virtual PresetsDataSourcePtr presetsDataSource() const { return pool_.lock(); }
    virtual void setPresetsDataSource(const PresetsDataSourcePtr& pool) { pool_ = pool; }
    virtual int64_t id() const = 0;
    virtual std::optional<uint8_t> midiNumber() const = 0;
    virtual void setMidiNumber(std::optional<uint8_t> number) = 0;
    virtual std::string name() const = 0;
    virtual void setName(std::string name) = 0;
    // "5: Strings" with a MIDI number, the name alone without.
    virtual std::string displayNameWithNumber() const;
    virtual std::vector<int64_t> presetNumbers() const = 0;
    // The numbers resolved through the pool, in order; missing ones are reported and skipped.
    virtual std::vector<PresetPtr> presets() const;
    virtual bool canEditBank() const = 0;
    virtual bool canEditPresets() const = 0;
    virtual std::string bankFileSuffix() const = 0;
    virtual std::string exportData() const = 0;
    // The collection as a bank dictionary, with the dictionaries of its resolved presets.
    virtual platform::PlistDictionary dictionary() const;
    virtual std::optional<URL> getShareURL(int64_t presetNumber);

    bool contains(int64_t presetNumber) const;
    // Exact, case-sensitive.
    bool contains(const std::string& name) const;
    bool contains(const char* name) const { return contains(std::string(name)); }
    // Positions before and after the preset for stepping, wrapping at the ends.
    std::pair<std::optional<int64_t>, std::optional<int64_t>> getBeforeAndAfterIndex(int64_t presetID) const;
    PresetPtr getPresetWithIndex(int64_t index) const;

protected:
    std::weak_ptr<PresetsDataSource> pool_;
};

using PresetCollectionPtr = std::shared_ptr<PresetCollection>;

// A pool of presets that performs every preset operation.
class PresetsDataSource {
public:
    virtual ~PresetsDataSource() = default;

    virtual std::vector<PresetPtr> presets() const = 0;
    // Reads a preset file (any property-list format, within the reading limits).
    virtual PresetPtr importPreset(const URL& url, bool updateID);
    virtual PresetPtr importPreset(const PresetDictionary& dictionary, bool updateID) = 0;
    virtual PresetPtr duplicatePreset(int64_t presetNumber) = 0;
    virtual PresetPtr createNewInitPreset() = 0;
    virtual std::optional<std::string> renamePreset(int64_t presetNumber, const std::string& newName) = 0;
    virtual std::optional<URL> getShareURL(int64_t presetNumber) = 0;
    virtual std::optional<PresetDictionary> getDictionary(int64_t presetNumber) = 0;
    virtual PresetPtr savePreset(const PresetPtr& preset) = 0;
    virtual bool removePreset(const PresetPtr& preset) = 0;
    virtual bool deletePreset(const PresetPtr& preset) = 0;
    virtual int64_t getSafePresetID(bool usesNegativeIDs) const;
    // Around an import of many presets: meanwhile presets are only added, so a source may
    // answer ids and names from an index it keeps for the import.
    virtual void beginBulkImport() {}
    virtual void endBulkImport() {}
    virtual std::string getSafePresetName(const std::string& source,
                                          const std::optional<std::string>& addingText = std::nullopt) const;

    // Asked by a bank that found numbers it does not resolve in its file on disk (another
    // process listed them): a pool over a folder reads those presets. Nothing by default.
    virtual void refreshPresets(const std::vector<int64_t>& ids) { (void)ids; }
    // The type and address, for console lines.
    virtual std::string poolDescription() const;
};

// Told that the presets changed. Part of the interface offered to users of the store; nothing
// in the system implements or calls it.
class PresetsChangedDelegate {
public:
    virtual ~PresetsChangedDelegate() = default;
    virtual void presetsChanged() = 0;
};

// A source of collections with the bank operations.
class PresetCollectionsDataSource {
public:
    virtual ~PresetCollectionsDataSource() = default;

    virtual std::vector<PresetCollectionPtr> allCollections() const = 0;
    virtual std::vector<PresetCollectionPtr> readOnlyCollections() const = 0;
    virtual std::vector<PresetBankPtr> writableBanks() const;
    virtual PresetBankPtr defaultBank() = 0;
    virtual PresetBankPtr favoritesBank() const = 0;
    virtual PresetBankPtr factoryBank() const = 0;
    virtual void setFavorite(int64_t presetNumber, bool isFavorite) = 0;
    virtual PresetBankPtr createNewBank(const std::string& name) = 0;
    // False when the bank could not be deleted (its file could not be removed).
    virtual bool deleteBank(int64_t atIndex) = 0;
    virtual std::optional<std::string> renameBank(int64_t atIndex, const std::string& newName) = 0;
    virtual std::optional<std::string> renameBank(const PresetBankPtr& bank, const std::string& newName) = 0;
    virtual void moveBank(int64_t fromIndex, int64_t toIndex) = 0;
    // Gives a bank about to join a fresh id, a unique name and the next MIDI number.
    virtual PresetBankPtr sanitiseBank(const PresetBankPtr& bank);
    virtual PresetBankPtr getOwningBank(int64_t presetNumber) const;
    virtual std::optional<URL> getShareURLForBank(int64_t bankNumber) = 0;
    // The safe-id rule over the presets of every collection.
    virtual int64_t getSafePresetIDOfCollections(bool useNegativeNumbers) const;
    // One above the highest MIDI number of the collections (1 for none); nothing when 255 is taken.
    virtual std::optional<uint8_t> getSafeMIDINumber() const;
    virtual std::string getSafeCollectionName(const std::string& source,
                                              const std::optional<std::string>& addingText = std::nullopt) const;
    virtual int64_t getSafeCollectionID(bool usesNegativeIDs) const;
};

// The id, MIDI number, name and bank-file suffix that every concrete collection stores.
class StoredPresetCollection : public PresetCollection {
public:
    int64_t id() const override { return id_; }
    void setId(int64_t id) { id_ = id; }
    std::optional<uint8_t> midiNumber() const override { return midiNumber_; }
    void setMidiNumber(std::optional<uint8_t> n) override { midiNumber_ = n; }
    std::string name() const override { return name_; }
    void setName(std::string name) override { name_ = std::move(name); }
    std::string bankFileSuffix() const override { return bankFileSuffix_; }
    void setBankFileSuffix(std::string s) { bankFileSuffix_ = std::move(s); }

protected:
    StoredPresetCollection(int64_t id, std::optional<uint8_t> midiNumber, std::string name, std::string bankFileSuffix)
        : id_(id), midiNumber_(midiNumber), name_(std::move(name)), bankFileSuffix_(std::move(bankFileSuffix)) {}

    int64_t id_;
    std::optional<uint8_t> midiNumber_;
    std::string name_;
    std::string bankFileSuffix_;
};

// A fixed list of numbers over a pool.
class CustomPresetCollection : public StoredPresetCollection, public PresetsDataSource {
public:
    CustomPresetCollection(std::string name, int64_t id, std::optional<uint8_t> midiNumber, std::string bankFileSuffix,
                           std::vector<int64_t> presetNumbers, const PresetsDataSourcePtr& presetsDataSource);

    std::vector<int64_t> presetNumbers() const override { return presetNumbers_; }
    void setPresetNumbers(std::vector<int64_t> numbers) { presetNumbers_ = std::move(numbers); }
    bool canEditBank() const override { return false; }
    bool canEditPresets() const override { return false; }
    std::string exportData() const override { return exportData_; }
    void setExportData(std::string s) { exportData_ = std::move(s); }

    std::vector<PresetPtr> presets() const override { return PresetCollection::presets(); }
    std::optional<URL> getShareURL(int64_t presetNumber) override { return PresetCollection::getShareURL(presetNumber); }
    using PresetsDataSource::importPreset;
    PresetPtr importPreset(const PresetDictionary& dictionary, bool updateID) override;
    PresetPtr duplicatePreset(int64_t presetNumber) override;
    PresetPtr createNewInitPreset() override;
    std::optional<std::string> renamePreset(int64_t presetNumber, const std::string& newName) override;
    std::optional<PresetDictionary> getDictionary(int64_t presetNumber) override;
    PresetPtr savePreset(const PresetPtr& preset) override;
    bool removePreset(const PresetPtr& preset) override;
    bool deletePreset(const PresetPtr& preset) override;

private:
    std::vector<int64_t> presetNumbers_;
    std::string exportData_;
};

// Every preset of a pool, sorted (stably) by a predicate "a belongs before b".
class SortedPresetCollection : public StoredPresetCollection {
public:
    using SortingMethod = std::function<bool(const Preset&, const Preset&)>;

    SortedPresetCollection(int64_t id, const PresetsDataSourcePtr& presetsDataSource, std::string name,
                           std::string bankFileSuffix, SortingMethod sortingMethod);

    std::vector<int64_t> presetNumbers() const override;
    bool canEditBank() const override { return false; }
    bool canEditPresets() const override { return false; }
    std::string exportData() const override { return {}; }

    // The two orders the bank collections install.
    static bool alphabeticalOrder(const Preset& a, const Preset& b);
    // Positive ids upwards, then zero and negative ids downwards (−1, −2 …).
    static bool defaultAllOrder(const Preset& a, const Preset& b);

private:
    SortingMethod sortingMethod_;
};

}  // namespace tessaly
