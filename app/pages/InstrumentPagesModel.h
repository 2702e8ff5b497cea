/*
 * Declares the model that serves the pages from one instrument audio unit, which it shares
 * ownership of: parameters are addressed by text id and presets by index, and results that may be
 * absent come back as optionals, so a missing value stays distinct from a real 0 or an empty text.
 */
#pragma once
// The pages' model over the instrument audio unit in the same process (the application's).
#include <memory>

#include "app/pages/PagesModel.h"
#include "instrument/OxalSynthAudioUnit.h"

namespace tessaly {

class InstrumentPagesModel final : public PagesModel {
public:
    explicit InstrumentPagesModel(std::shared_ptr<oxal::OxalSynth_AudioUnit> unit);
    // This refers to the model's own pointer; copy it to keep the unit beyond the model's life.
    const std::shared_ptr<oxal::OxalSynth_AudioUnit>& unit() const { return unit_; }

    std::shared_ptr<platform::AUParameterTree> parameterTree() const override;
    void beginEdit(const std::string& id) override;
    bool setNormalised(const std::string& id, float normalised) override;
    void endEdit(const std::string& id) override;
    std::optional<float> normalised(const std::string& id) const override;
    std::optional<std::string> displayText(const std::string& id) const override;

    std::vector<std::string> presetNames() const override;
    std::optional<size_t> currentPresetIndex() const override;
    std::optional<std::string> currentPresetName() const override;
    bool loadPreset(size_t index) override;

    std::optional<std::string> layerSoundTitle(int layer) const override;
    std::optional<MeterLevels> meterLevels() const override;
    std::shared_ptr<void> observeTexts(TextObserver observer) override;

    void setPresetStore(std::shared_ptr<PresetsDataSource> store) override;
    PresetPtr currentStatePreset() const override;
    PresetPtr loadedPreset() const override;
    bool loadStorePreset(const PresetPtr& preset) override;
    std::string presetDescription() const override;
    void setPresetDescription(const std::string& text) override;

private:
    std::vector<platform::AUAudioUnitPreset> presets() const;
    // Shared ownership: the unit lives at least as long as this model.
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit_;
};

}  // namespace tessaly
