#pragma once
// The one model the pages talk to, so the same pages run over the instrument in process (the
// application) and over ports and messages (the plug-in).
//
// How a page binds: a control page lists its controls with their parameter ids and hands the list
// to AUv3ControlPanel::connectParametersToUI(model.parameterTree()). Its controls then write
// normalised 0...1 values through the tree's parameters and follow changes made elsewhere through
// the tree's observer, drained on the main thread. A model over ports gives the pages a tree of its
// own whose parameters forward to the ports. Everything that is not a parameter (presets, sounds,
// meters, heads-up texts) goes through the calls below, all made on the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/units/Parameter.h"
#include "presets/PresetCollection.h"

namespace tessaly {

struct MeterLevels {
    float mainLeft = 0, mainRight = 0, layer1 = 0, layer2 = 0;
};

class PagesModel {
public:
    virtual ~PagesModel() = default;

    // --- parameters ---
    virtual std::shared_ptr<platform::AUParameterTree> parameterTree() const = 0;
    // A gesture from code (a host needs its begin and end); none for an unknown id.
    virtual void beginEdit(const std::string& id) = 0;
    virtual bool setNormalised(const std::string& id, float normalised) = 0;
    virtual void endEdit(const std::string& id) = 0;
    virtual std::optional<float> normalised(const std::string& id) const = 0;
    // The parameter's text for its present value, as the heads-up line shows it ("49%").
    virtual std::optional<std::string> displayText(const std::string& id) const = 0;

    // --- presets and banks ---
    // The presets the header steps through, in order.
    virtual std::vector<std::string> presetNames() const = 0;
    virtual std::optional<size_t> currentPresetIndex() const = 0;
    virtual std::optional<std::string> currentPresetName() const = 0;
    virtual bool loadPreset(size_t index) = 0;

    // --- sounds ---
    // "<id>: <name>" of a layer's sound (layer 1 or 2); none while it has none.
    virtual std::optional<std::string> layerSoundTitle(int layer) const = 0;
    // Why the layers' sounds or the hiss do not play as their files say, a line each; empty
    // while every sound loaded whole.
    virtual std::vector<std::string> soundProblems() const { return {}; }

    // --- meters ---
    // None when the model has no level source; zeros until the level taps exist.
    virtual std::optional<MeterLevels> meterLevels() const = 0;

    // --- heads-up texts ---
    // Delivered on the main thread, only for this model's instrument, while the handle lives.
    struct TextObserver {
        std::function<void(const std::string& presetName)> presetLoaded;
        std::function<void(const std::string& displayText)> parameterChanged;
        // The layers' sounds were loaded or reset.
        std::function<void()> soundsLoaded;
        // A sound did not load as its file says; the line says which and why.
        std::function<void(const std::string& problem)> soundFailed;
    };
    virtual std::shared_ptr<void> observeTexts(TextObserver observer) = 0;

    // --- sound picker ---
    struct SoundEntry {
        int64_t id = 0;
        std::string name;
        bool operator==(const SoundEntry&) const = default;
    };
    // The sound table's entries in table order; each call reads it anew, so the picker asks once
    // per presentation and keeps what it got.
    virtual std::vector<SoundEntry> soundTable() const = 0;
    // The id of a layer's sound (layer 1 or 2); none while it has none.
    virtual std::optional<int64_t> layerSoundID(int layer) const = 0;
    // Loads the table's sound of that id into the layer (1 or 2), on the main thread; false for
    // an unknown id or layer.
    virtual bool setLayerSound(int layer, int64_t id) = 0;

    // --- about ---
    // False in the plug-in, whose About links ask for the application instead of opening.
    virtual bool isStandalone() const = 0;
    // This installation's id, for the support mail's "ID: " line.
    virtual std::string installationID() const = 0;

    // --- waveform plot ---
    // The newest samples of the instrument's output (its first channel), as a tap delivered them
    // on the main queue; empty before any arrived. Main thread.
    virtual std::vector<float> outputSamples() = 0;

    // --- preset state ---
    // The store the unit resolves preset numbers in; the pages use the same store directly.
    virtual void setPresetStore(std::shared_ptr<PresetsDataSource> store) = 0;
    // The unit's whole state (parameters, sounds, extended keys) as an unnumbered preset; none
    // while the unit gives no state.
    virtual PresetPtr currentStatePreset() const = 0;
    // The store's preset the unit has loaded, or none.
    virtual PresetPtr loadedPreset() const = 0;
    // Applies a store preset's state; false when it could not be found or applied.
    virtual bool loadStorePreset(const PresetPtr& preset) = 0;
    // The loaded sound's description, stored with the next save.
    virtual std::string presetDescription() const = 0;
    virtual void setPresetDescription(const std::string& text) = 0;

    // --- the unit in this process ---
    // Told on the main thread, while the handle lives, after the unit allocated its render
    // resources (a host may allocate from its own set-up thread) and after its list of user
    // presets changed. None from a model whose unit runs elsewhere.
    struct UnitObserver {
        std::function<void()> allocated;
        std::function<void()> presetsUpdated;
    };
    virtual std::shared_ptr<void> observeUnit(UnitObserver) { return nullptr; }
};

}  // namespace tessaly
