#pragma once
// A whole set of banks with the fixed collection identities of a bank store, and the
// operations every such set shares: the collection list, the "All" and "Alphabetical" views,
// creating, renaming and importing banks, sharing a bank, favourites and owning banks.
#include "presets/PresetBank.h"

namespace tessaly {

class PresetBankCollection : public PresetCollectionsDataSource {
public:
    // The most presets one bank import takes; a larger bank is refused with a message.
    static constexpr size_t kMaximumImportPresets = kMaximumBankPresets;

    virtual int64_t allCollectionID() const = 0;
    virtual PresetCollectionPtr allCollection() const;
    virtual int64_t alphaCollectionID() const = 0;
    virtual PresetCollectionPtr alphaCollection() const;
    virtual int64_t favoritesBankID() const = 0;
    virtual std::string favoritesName() const = 0;
    virtual int64_t factoryBankID() const = 0;
    virtual std::string factoryName() const = 0;
    virtual std::vector<PresetBankPtr> userBanks() const = 0;
    virtual std::vector<PresetPtr> presets() const = 0;
    virtual std::string bankSuffix() const = 0;
    virtual int64_t bankIDToMIDINumberOffset() const = 0;
    virtual std::optional<URL> storageURL() const = 0;
    virtual PresetsDataSourcePtr presetsDataSource() const = 0;
    virtual void setPresetsDataSource(const PresetsDataSourcePtr& pool) = 0;
    // Registers a bank; nothing when it cannot join (no MIDI number left).
    virtual PresetBankPtr addUserBank(const PresetBankPtr& bank) = 0;
    virtual PresetBankPtr importBank(const URL& url);
    PresetBankPtr importBank(const platform::PlistDictionary& dictionary);

    std::vector<PresetCollectionPtr> allCollections() const override;
    std::vector<PresetCollectionPtr> readOnlyCollections() const override;
    void setFavorite(int64_t presetNumber, bool isFavorite) override;
    PresetBankPtr createNewBank(const std::string& name) override;
    std::optional<std::string> renameBank(int64_t atIndex, const std::string& newName) override;
    std::optional<std::string> renameBank(const PresetBankPtr& bank, const std::string& newName) override;
    PresetBankPtr getOwningBank(int64_t presetNumber) const override;

    PresetBankPtr createEmptyBank(int64_t id, std::optional<uint8_t> midiNumber, const std::string& name,
                                  bool canEditBank, bool canEditPresets) const;
    // Writes the collection's bank dictionary as "<name>.<extension>" directly in the documents folder.
    std::optional<URL> getShareURLForBank(int64_t bankNumber, const std::string& bankExtension);
    using PresetCollectionsDataSource::getShareURLForBank;
    std::vector<PresetBankPtr> getAllOwningBanks(int64_t presetNumber) const;
    void purgePresetsFromSourceAndFavoritesBank(const PresetBankPtr& bank);
};

}  // namespace tessaly
