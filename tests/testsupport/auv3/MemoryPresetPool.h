/*
 * Backs a PresetsDataSource with a plain vector of shared presets that a test fills through add
 * and may also read or change directly. Importing appends and removing erases, while saving hands
 * its argument back without touching the list. Duplicating, creating, renaming, sharing and
 * dictionary lookup report that there is no result.
 */
#pragma once
// A preset store in memory for unit tests; saving and importing can be made to fail.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presets/Preset.h"
#include "presets/PresetCollection.h"

namespace testsupport {

using namespace tessaly;
using platform::PlistDictionary;

class MemoryPresetPool : public tessaly::PresetsDataSource {
public:
    std::vector<PresetPtr> list;
    bool failSave = false;
    bool failImport = false;

    // Repeated ids are not rejected, so two entries can share one.
    void add(int64_t id, const std::string& name, std::optional<PlistDictionary> dictionary) {
        list.push_back(std::make_shared<PresetFromDictionary>(std::move(dictionary), name, id));
    }
    std::vector<PresetPtr> presets() const override { return list; }
    // Both failures return before the list changes. A new id is set before the preset is appended,
    // so the list never holds it under its old one.
    PresetPtr importPreset(const PresetDictionary& dictionary, bool updateID) override {
        if (failImport) return nullptr;
        auto preset = PresetFromDictionary::make(dictionary);
        if (!preset) return nullptr;
        if (updateID) preset->setId(getSafePresetID(true));
        list.push_back(preset);
        return preset;
    }
    PresetPtr duplicatePreset(int64_t) override { return nullptr; }
    PresetPtr createNewInitPreset() override { return nullptr; }
    std::optional<std::string> renamePreset(int64_t, const std::string&) override { return std::nullopt; }
    std::optional<URL> getShareURL(int64_t) override { return std::nullopt; }
    std::optional<PresetDictionary> getDictionary(int64_t) override { return std::nullopt; }
    PresetPtr savePreset(const PresetPtr& preset) override { return failSave ? nullptr : preset; }
    // Compares pointers, not ids: another object with the same id is not found and gives false.
    bool removePreset(const PresetPtr& preset) override {
        auto it = std::find(list.begin(), list.end(), preset);
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    }
    bool deletePreset(const PresetPtr& preset) override { return removePreset(preset); }
};

}  // namespace testsupport
