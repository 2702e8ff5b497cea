/*
 * Declares a PagesModel that shares ownership of a synth unit and addresses its parameters by
 * identifier, its presets by position in one joined list and its layers by number from 1. The
 * observing calls hand back handles that the caller keeps for as long as it wants reports.
 * Fetching plot samples is not const, because it may replace the tap the model owns.
 */
#pragma once
// The pages' model over the instrument audio unit in the same process (the application's).
#include <memory>

#include "app/pages/PagesModel.h"
#include "instrument/OxalSynthAudioUnit.h"

namespace tessaly {

// Forward declarations are enough, as the members below hold these types only through smart
// pointers; the tap headers are needed by the source file alone.
class AmplitudeTap;
class RawDataTap;

class InstrumentPagesModel final : public PagesModel {
public:
    // The unit must not be null: the methods dereference it without a check.
    explicit InstrumentPagesModel(std::shared_ptr<oxal::OxalSynth_AudioUnit> unit);
    ~InstrumentPagesModel() override;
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
    std::vector<std::string> soundProblems() const override;
    std::optional<MeterLevels> meterLevels() const override;
    std::shared_ptr<void> observeTexts(TextObserver observer) override;

    std::vector<SoundEntry> soundTable() const override;
    std::optional<int64_t> layerSoundID(int layer) const override;
    bool setLayerSound(int layer, int64_t id) override;

    bool isStandalone() const override;
    std::string installationID() const override;

    // A tap on the output is made on the first call after the conductor started.
    std::vector<float> outputSamples() override;
    static constexpr uint32_t kPlotTapFrames = 1024;

    void setPresetStore(std::shared_ptr<PresetsDataSource> store) override;
    PresetPtr currentStatePreset() const override;
    PresetPtr loadedPreset() const override;
    // False for a null preset, or when the unit's current preset afterwards does not carry this
    // preset's id.
    bool loadStorePreset(const PresetPtr& preset) override;
    std::string presetDescription() const override;
    void setPresetDescription(const std::string& text) override;
    // Becomes the unit's allocation and preset-list delegate while the handle lives.
    std::shared_ptr<void> observeUnit(UnitObserver observer) override;

private:
    // Defines what a preset index means, factory presets before user presets.
    std::vector<platform::AUAudioUnitPreset> presets() const;
    std::shared_ptr<oxal::OxalSynth_AudioUnit> unit_;
    // Owned by the model and disposed explicitly, both on replacement and in the destructor.
    std::shared_ptr<RawDataTap> outputTap_;
    // The main meter tap that was current when outputTap_ was made. A mismatch with the
    // conductor's present one makes outputSamples build a new tap; being weak, it doesn't keep an
    // old tap alive.
    std::weak_ptr<AmplitudeTap> tappedAlong_;
};

}  // namespace tessaly
