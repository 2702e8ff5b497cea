#pragma once
// Banks: a named, ordered list of preset numbers resolved through a pool (in practice the
// store), read from and written to bank files; and the read-only factory bank that holds its
// presets itself.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presets/PresetCollection.h"

namespace tessaly {

// The most presets a bank holds; a bank file listing more is refused with a message.
inline constexpr size_t kMaximumBankPresets = 10000;

// Printed when something asks a factory bank to change.
inline constexpr const char* kFactoryWarning = "Warning: You can't edit a a factory bank";

// What a bank file says about its bank, apart from the preset dictionaries.
struct BankFileState {
    std::string name;
    int64_t id = 0;
    std::vector<int64_t> presetNumbers;
    bool canEditBank = true;
    bool canEditPresets = true;
    std::optional<uint8_t> midiNumber;
    bool operator==(const BankFileState&) const = default;

    // Nothing when "name", "id" or "presetDictionaries" is missing or of another type.
    static std::optional<BankFileState> read(const platform::PlistDictionary& dictionary);
};

class PresetBank : public StoredPresetCollection, public PresetsDataSource, public std::enable_shared_from_this<PresetBank> {
public:
    PresetBank(int64_t id, std::optional<uint8_t> midiNumber, std::string name, const PresetsDataSourcePtr& pool,
               std::vector<int64_t> presetNumbers, bool canEditBank, bool canEditPresets, std::string bankFileSuffix,
               std::optional<URL> saveURL = std::nullopt, std::optional<URL> presetBanksDirectory = std::nullopt);

    // Reads a bank file; its URL becomes the bank's save location. With `importPresets` or
    // `readPresetDictionaries` the presets come from "presetDictionaries" through the pool,
    // otherwise the numbers of "presetNumbers" that the pool holds are listed. With
    // `keepMissingPresets` listed numbers the pool lacks stay in the list.
    static PresetBankPtr fromURL(const URL& url, const PresetsDataSourcePtr& pool, const std::string& bankFileSuffix,
                                 std::optional<uint8_t> midiNumber, std::optional<int64_t> newID,
                                 std::optional<std::string> newName, std::optional<URL> presetBanksDirectory,
                                 bool importPresets, bool readPresetDictionaries, bool keepMissingPresets = false);
    static PresetBankPtr fromDictionary(const platform::PlistDictionary& dictionary, const PresetsDataSourcePtr& pool,
                                        const std::string& bankFileSuffix, std::optional<uint8_t> midiNumber,
                                        std::optional<int64_t> newID, std::optional<std::string> newName,
                                        std::optional<URL> saveURL, std::optional<URL> presetBanksDirectory,
                                        bool importPresets, bool readPresetDictionaries,
                                        bool keepMissingPresets = false);

    // The keyed-coding form: "id", "name", "presetNumbers", "canEditBank", "canEditPresets",
    // "bankFileSuffix". Decoding throws platform::Error for a missing key or a wrong type.
    nlohmann::json encode() const;
    static PresetBankPtr decode(const nlohmann::json& json);

    std::vector<int64_t> presetNumbers() const override { return presetNumbers_; }
    void setPresetNumbers(std::vector<int64_t> numbers) { presetNumbers_ = std::move(numbers); }
    bool canEditBank() const override { return canEditBank_; }
    void setCanEditBank(bool v) { canEditBank_ = v; }
    bool canEditPresets() const override { return canEditPresets_; }
    void setCanEditPresets(bool v) { canEditPresets_ = v; }
    std::string exportData() const override { return {}; }
    const std::optional<URL>& saveURL() const { return saveURL_; }
    void setSaveURL(std::optional<URL> url) { saveURL_ = std::move(url); }
    const std::optional<URL>& presetBanksDirectory() const { return presetBanksDirectory_; }
    void setPresetBanksDirectory(std::optional<URL> url) { presetBanksDirectory_ = std::move(url); }
    // Where save() with no destination writes: saveURL, else bank<id>.<suffix> in the directory.
    std::optional<URL> fileURL() const;

    // Appends the number of a pool preset; false (and a message) for a listed or unknown one.
    bool addPreset(const PresetPtr& preset);
    // Drops numbers the pool no longer holds and writes the bank file.
    void cullPresets();
    // Writes the bank file (to `to`, else fileURL()) and answers where. Rewriting its own file,
    // the bank first re-reads it under the folder's lock and keeps what another writer changed
    // there since the bank last read or wrote it (numbers added or removed, renames).
    std::optional<URL> save(const std::optional<URL>& to = std::nullopt);
    void movePreset(int64_t presetNumber, int64_t moveFromIndex, int64_t moveToIndex);

    std::vector<PresetPtr> presets() const override { return PresetCollection::presets(); }
    // Also holds, in their places, the dictionaries of listed presets that the pool lacks but
    // the bank's file held: a bank never writes back less than it read.
    platform::PlistDictionary dictionary() const override;
    // Those dictionaries, by preset number.
    const std::map<int64_t, PresetDictionary>& carriedPresets() const { return carried_; }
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
    std::string poolDescription() const override;

    BankFileState state() const;
    void apply(const BankFileState& state);
    // Takes `state` as what the file at `url` held when this bank last saw it: the next rewrite
    // of that file merges against it (a bank made for a file that did not exist yet starts so).
    void setSyncedState(const URL& url, const BankFileState& state) {
        syncedURL_ = url;
        syncedState_ = state;
    }

private:
    PresetPtr addThroughPool(const PresetPtr& preset);
    void forgetNumber(int64_t id);
    // Keeps the dictionaries a bank file holds of listed presets the pool lacks.
    void carryFrom(const platform::PlistDictionary& file);

    std::vector<int64_t> presetNumbers_;
    bool canEditBank_ = true;
    bool canEditPresets_ = true;
    std::optional<URL> saveURL_;
    std::optional<URL> presetBanksDirectory_;
    // The file as this bank last read or wrote it, for merging before a rewrite.
    std::optional<URL> syncedURL_;
    std::optional<BankFileState> syncedState_;
    std::map<int64_t, PresetDictionary> carried_;
};

// A read-only bank holding its own presets; every edit is refused with a warning.
class FactoryPresetBank : public StoredPresetCollection, public PresetsDataSource {
public:
    FactoryPresetBank(int64_t id, std::optional<uint8_t> midiNumber, std::string name, std::string bankFileSuffix,
                      const std::optional<platform::PlistDictionary>& dictionary);
    static std::shared_ptr<FactoryPresetBank> fromURL(int64_t id, std::optional<uint8_t> midiNumber, std::string name,
                                                      std::string bankFileSuffix, const URL& url);

    std::vector<int64_t> presetNumbers() const override;
    std::vector<PresetPtr> presets() const override { return presets_; }
    void setPresets(std::vector<PresetPtr> presets) { presets_ = std::move(presets); }
    bool canEditBank() const override { return false; }
    bool canEditPresets() const override { return false; }
    std::string exportData() const override { return "export data"; }
    const std::optional<platform::PlistDictionary>& originalDictionary() const { return originalDictionary_; }

    std::optional<URL> getShareURL(int64_t) override { return std::nullopt; }
    PresetPtr importPreset(const URL& url, bool updateID) override;
    PresetPtr importPreset(const PresetDictionary& dictionary, bool updateID) override;
    PresetPtr duplicatePreset(int64_t presetNumber) override;
    PresetPtr createNewInitPreset() override;
    std::optional<std::string> renamePreset(int64_t presetNumber, const std::string& newName) override;
    std::optional<PresetDictionary> getDictionary(int64_t presetNumber) override;
    PresetPtr savePreset(const PresetPtr& preset) override;
    bool removePreset(const PresetPtr& preset) override;
    bool deletePreset(const PresetPtr& preset) override;

private:
    std::vector<PresetPtr> presets_;
    std::optional<platform::PlistDictionary> originalDictionary_;
};

}  // namespace tessaly
