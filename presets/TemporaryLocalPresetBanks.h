/*
 * Serves the collection's settings, pool and banks straight from one Configuration value, so a
 * changed setting shows at the next call. The setters only store: they save nothing and leave the
 * banks already present as they are. The preset list and the sorted views are built anew on
 * request, and only the three user-bank operations at the end edit the bank list. Nothing here
 * locks, so use from several threads needs outside ordering.
 */
#pragma once
// A bank collection held in memory: a factory bank, an optional favourites bank and user banks
// over one pool, without a store folder of its own (banks still write their own files).
#include "presets/PresetBankCollection.h"

namespace tessaly {

// Holds the pool by shared pointer, while a PresetCollection refers to its pool only weakly; this
// object can therefore be what keeps the pool alive for its views.
class TemporaryLocalPresetBanks : public PresetBankCollection {
public:
    struct Configuration {
        std::string userBankName = "User Bank";
        // moveBank numbers user banks from 4 upwards whatever userBankID holds, so ids chosen for
        // the other four collections should stay below 4.
        int64_t allCollectionID = 0, alphaCollectionID = 1, favoritesBankID = 2, factoryBankID = 3, userBankID = 4;
        std::string bankSuffix;
        std::string favoritesName = "Favorites";
        std::string factoryName = "Factory";
        // May be null: presets() is then empty, and deleteBank drops the bank without deleting
        // presets.
        PresetsDataSourcePtr presetsDataSource;
        std::optional<URL> storageURL;
        PresetBankPtr favoritesBank;
        // The order matters: it sets the positions moveBank works with, and the first entry is the
        // default bank.
        std::vector<PresetBankPtr> otherBanks;
        PresetBankPtr factoryBank;
    };
    explicit TemporaryLocalPresetBanks(Configuration configuration);

    std::string userBankName() const { return c_.userBankName; }
    void setUserBankName(std::string n) { c_.userBankName = std::move(n); }
    int64_t userBankID() const { return c_.userBankID; }
    void setBankSuffix(std::string s) { c_.bankSuffix = std::move(s); }
    void setFavoritesName(std::string s) { c_.favoritesName = std::move(s); }
    void setFactoryName(std::string s) { c_.factoryName = std::move(s); }
    void setFavoritesBank(PresetBankPtr bank) { c_.favoritesBank = std::move(bank); }
    void setFactoryBank(PresetBankPtr bank) { c_.factoryBank = std::move(bank); }
    // A reference to the live list: adding, deleting or moving a bank invalidates its iterators.
    // userBanks() returns a copy instead.
    const std::vector<PresetBankPtr>& otherBanks() const { return c_.otherBanks; }

    int64_t allCollectionID() const override { return c_.allCollectionID; }
    int64_t alphaCollectionID() const override { return c_.alphaCollectionID; }
    int64_t favoritesBankID() const override { return c_.favoritesBankID; }
    int64_t factoryBankID() const override { return c_.factoryBankID; }
    std::string favoritesName() const override { return c_.favoritesName; }
    std::string factoryName() const override { return c_.factoryName; }
    std::string bankSuffix() const override { return c_.bankSuffix; }
    std::optional<URL> storageURL() const override { return c_.storageURL; }
    PresetsDataSourcePtr presetsDataSource() const override { return c_.presetsDataSource; }
    // Banks in the list and views handed out earlier are not told and keep the pool they had.
    void setPresetsDataSource(const PresetsDataSourcePtr& pool) override { c_.presetsDataSource = pool; }
    std::vector<PresetBankPtr> userBanks() const override { return c_.otherBanks; }
    PresetBankPtr factoryBank() const override { return c_.factoryBank; }
    PresetBankPtr favoritesBank() const override { return c_.favoritesBank; }
    // Can change after moveBank or deleteBank; null without user banks.
    PresetBankPtr defaultBank() override { return c_.otherBanks.empty() ? nullptr : c_.otherBanks.front(); }
    // Pool presets with ids of 0 and up, then the negative ones, each in pool order.
    std::vector<PresetPtr> presets() const override;
    int64_t bankIDToMIDINumberOffset() const override { return -c_.factoryBankID; }
    // Highest id first.
    PresetCollectionPtr allCollection() const override;
    PresetCollectionPtr alphaCollection() const override;
    // Supplies the configured suffix to the two-argument version, which this override would hide
    // without the using-declaration below.
    std::optional<URL> getShareURLForBank(int64_t bankNumber) override {
        return PresetBankCollection::getShareURLForBank(bankNumber, c_.bankSuffix);
    }
    using PresetBankCollection::getShareURLForBank;

    PresetBankPtr addUserBank(const PresetBankPtr& bank) override;
    bool deleteBank(int64_t atIndex) override;
    void moveBank(int64_t fromIndex, int64_t toIndex) override;

private:
    Configuration c_;
};

}  // namespace tessaly
