#pragma once
// The preset store: every preset with the banks that list them, mirrored in one folder of
// property-list files that the application and the plug-in share. Each store takes the folder's
// advisory lock around its writes, and a bank re-reads its file before rewriting it, so the two
// programs do not lose each other's changes.
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "presets/PresetBankCollection.h"

namespace tessaly {

class BanksFromDisk : public PresetBankCollection,
                      public PresetsDataSource,
                      public std::enable_shared_from_this<BanksFromDisk> {
public:
    struct Configuration {
        std::string bankSuffix;
        std::string presetSuffix;
        URL storageURL;
        URL initPresetURL;
        std::string factoryBankName = "Factory";
        std::string favoritesName = "Favorites";
        std::string userBankName = "User Bank";
        std::optional<URL> factoryBankURL;
        std::vector<URL> defaultBankURLs;
    };
    // Makes the store and loads it from its folder (seeding the default banks on a first start).
    static std::shared_ptr<BanksFromDisk> create(Configuration configuration);
    ~BanksFromDisk() override;

    // The folder `directoryName` inside `baseDirectory`, made if missing; nothing on failure.
    static std::optional<URL> getOrCreateBanksDirectory(const URL& baseDirectory, const std::string& directoryName);
    // Removes the files with one of `suffixes` (regular files only) from a folder.
    static void clearAllBanks(const URL& at, const platform::FileManager& fileManager,
                              const std::vector<std::string>& suffixes);

    // Settable names and locations.
    void setFactoryName(std::string name) { factoryName_ = std::move(name); }
    void setBankSuffix(std::string s) { bankSuffix_ = std::move(s); }
    std::string presetSuffix() const { return presetSuffix_; }
    void setPresetSuffix(std::string s) { presetSuffix_ = std::move(s); }
    void setFavoritesName(std::string s) { favoritesName_ = std::move(s); }
    std::string userBankName() const { return userBankName_; }
    void setUserBankName(std::string s) { userBankName_ = std::move(s); }
    void setFactoryBank(PresetBankPtr bank) { factoryBank_ = std::move(bank); }
    void setFavoritesBank(PresetBankPtr bank) { favoritesBank_ = std::move(bank); }
    const URL& initPresetURL() const { return initPresetURL_; }
    void setInitPresetURL(URL url) { initPresetURL_ = std::move(url); }

    // PresetBankCollection
    int64_t allCollectionID() const override { return 0; }
    int64_t alphaCollectionID() const override { return 1; }
    int64_t favoritesBankID() const override { return 2; }
    int64_t factoryBankID() const override { return 3; }
    std::string favoritesName() const override { return favoritesName_; }
    std::string factoryName() const override { return factoryName_; }
    std::string bankSuffix() const override { return bankSuffix_; }
    std::optional<URL> storageURL() const override { return storageURL_; }
    PresetsDataSourcePtr presetsDataSource() const override;
    void setPresetsDataSource(const PresetsDataSourcePtr&) override {}
    int64_t bankIDToMIDINumberOffset() const override { return factoryBank_ ? 1 : 2; }
    // User banks in MIDI-number order.
    std::vector<PresetBankPtr> userBanks() const override;
    PresetBankPtr factoryBank() const override { return factoryBank_; }
    PresetBankPtr favoritesBank() const override { return favoritesBank_; }
    // The user bank with the highest MIDI number; made ("User Bank") when there is none.
    PresetBankPtr defaultBank() override;
    // The presets of every user bank, bank after bank.
    PresetCollectionPtr allCollection() const override;
    PresetBankPtr addUserBank(const PresetBankPtr& bank) override;
    bool deleteBank(int64_t atIndex) override;
    bool deleteBankWithID(int64_t id);
    void moveBank(int64_t fromIndex, int64_t toIndex) override;
    std::optional<URL> getShareURLForBank(int64_t bankNumber) override {
        return PresetBankCollection::getShareURLForBank(bankNumber, bankSuffix_);
    }
    using PresetBankCollection::getShareURLForBank;
    // One above the highest collection id, skipping ids whose bank file exists in the folder.
    int64_t getSafeCollectionID(bool usesNegativeIDs) const override;
    void setFavorite(int64_t presetNumber, bool isFavorite) override;
    PresetBankPtr createNewBank(const std::string& name) override;
    PresetBankPtr importBank(const URL& url) override;

    // PresetsDataSource: the store's presets, then the factory bank's own.
    std::vector<PresetPtr> presets() const override;
    using PresetsDataSource::importPreset;
    PresetPtr importPreset(const URL& url, bool updateID) override;
    PresetPtr importPreset(const PresetDictionary& dictionary, bool updateID) override;
    PresetPtr createNewInitPreset() override;
    // A new preset from `dictionary` (a fresh negative id, a unique name) in `bank`: the bank's
    // file is written first, holding the preset, then the preset's own file, so no kill between
    // the two leaves a preset that no bank lists. Nothing of it stays when a write fails.
    // `bankFailed`, when given, tells whether the bank's write (not the preset's) failed.
    PresetPtr addNewPreset(const PresetDictionary& dictionary, const PresetBankPtr& bank, bool* bankFailed = nullptr);
    PresetPtr duplicatePreset(int64_t presetNumber) override;
    std::optional<std::string> renamePreset(int64_t presetNumber, const std::string& newName) override;
    std::optional<PresetDictionary> getDictionary(int64_t presetNumber) override;
    std::optional<URL> getShareURL(int64_t presetNumber) override;
    PresetPtr savePreset(const PresetPtr& preset) override;
    bool removePreset(const PresetPtr& preset) override;
    bool deletePreset(const PresetPtr& preset) override;
    // Skips ids whose preset file exists in the folder, so no file is ever overwritten.
    int64_t getSafePresetID(bool usesNegativeIDs) const override;
    std::string getSafePresetName(const std::string& source,
                                  const std::optional<std::string>& addingText = std::nullopt) const override;
    void beginBulkImport() override;
    void endBulkImport() override;
    void refreshPresets(const std::vector<int64_t>& ids) override;
    std::string poolDescription() const override;

    std::optional<URL> presetFileURL(const Preset& preset) const;
    std::optional<URL> bankFileURL(const PresetBank& bank) const;

private:
    explicit BanksFromDisk(Configuration configuration);
    void load(const Configuration& configuration);
    void loadFactoryBank(const Configuration& configuration);
    void seedDefaultBanks(const Configuration& configuration);
    PresetBankPtr makeUserBank(const std::string& name);
    // Load steps over the bank files read: a bank whose id another bank (or a fixed collection)
    // has gets a free one; presets that only a bank's file holds join the store.
    void giveRepeatedIDsFreeOnes(std::vector<PresetBankPtr>& banks);
    void adoptPresetsOnlyBanksHold(const std::vector<PresetBankPtr>& banks);
    // Numbers the user banks by position (+1, or +2 with a factory bank) and writes the banks
    // whose number changed (and `alsoWrite`). False, with nothing changed, when a bank would
    // need a number above 255.
    bool renumber(const PresetBank* alsoWrite = nullptr);
    bool isFactoryPreset(const Preset& preset) const;
    // The file a preset lives in: the one it was read from, else preset<id>.<suffix>.
    std::optional<URL> presetLocation(const Preset& preset) const;
    std::shared_ptr<PresetFromDictionary> readPresetFile(const URL& url);

    std::string factoryName_ = "Factory";
    std::string bankSuffix_, presetSuffix_, favoritesName_, userBankName_;
    PresetBankPtr factoryBank_, favoritesBank_;
    std::shared_ptr<FactoryPresetBank> factoryPool_;
    std::vector<PresetBankPtr> otherBanks_;
    URL storageURL_;
    std::vector<PresetPtr> presets_;
    URL initPresetURL_;
    std::map<const Preset*, URL> presetFiles_;
    // The ids and names in use while a bulk import runs (it only adds presets).
    struct BulkIndex {
        std::set<int64_t> ids;
        std::set<std::string> names;
    };
    std::optional<BulkIndex> bulk_;
    void indexAdded(const Preset& preset);
};

}  // namespace tessaly
