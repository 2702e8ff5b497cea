#pragma once
// The pages' model in the plug-in UI, over the host's ports and the DSP's messages. The UI never
// reaches the instance (the host may run it elsewhere), so the root view cannot bind to the
// unit's own tree as it does in the application. Instead it binds to this model's tree: the same
// 61 parameters with the same identifiers, addresses and 0...1 scale. A control's write goes out
// as the parameter's own value on its control port; the host's port events come back into the
// tree, and a guard keeps those from being written out again. The DSP's messages (levels, texts,
// the layers' sounds) feed the remaining calls. So the root still binds each page to the model's
// tree on every show, and both orders (UI first or instance first) end the same way: the tree
// exists with the model, and the port values arrive whenever the host sends them.
//
// Everything here runs on the UI thread (the host calls port events there).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "app/pages/PagesModel.h"
#include "app/pages/Shell.h"
#include "extension/Protocol.h"
#include "extension/ui/AtomMessages.h"
#include "presets/PresetCollection.h"

namespace oxal::lv2 {

// What the host gave the UI to talk back with.
struct PortHost {
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;  // optional
    const LV2_URID_Map* map = nullptr;
};

class PortPagesModel final : public tessaly::PagesModel, public std::enable_shared_from_this<PortPagesModel> {
public:
    // `store`: the preset store shared with the application, or null to run without presets.
    static std::shared_ptr<PortPagesModel> make(PortHost host, tessaly::PresetsDataSourcePtr store = nullptr);
    ~PortPagesModel() override;

    // From the host: a control port's value (format 0) or a notify-port atom (event transfer).
    // Values that are not finite are ignored; others are clamped to the parameter's range.
    void portEvent(uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer);
    // Asks the DSP for its texts and sounds (the UI just opened).
    void sayHello();
    // Sends a layer's sound choice (layer 1 or 2).
    void setSound(int layer, int32_t soundID);

    // The value last written to or received on a parameter port (its own scale); none for other ports.
    std::optional<float> portValue(uint32_t port) const;
    // The DSP's last full state text (the answer to a request).
    const std::string& lastState() const { return lastState_; }

    // A control's writes count as one gesture until it has been still this long.
    static constexpr double kGestureIdle = 0.3;

    // PagesModel
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return tree_; }
    void beginEdit(const std::string& id) override;
    bool setNormalised(const std::string& id, float normalised) override;
    void endEdit(const std::string& id) override;
    std::optional<float> normalised(const std::string& id) const override;
    std::optional<std::string> displayText(const std::string& id) const override;
    std::vector<std::string> presetNames() const override;
    std::optional<size_t> currentPresetIndex() const override { return currentPreset_; }
    std::optional<std::string> currentPresetName() const override;
    bool loadPreset(size_t index) override;
    std::optional<std::string> layerSoundTitle(int layer) const override;
    std::vector<std::string> soundProblems() const override {
        return soundProblem_.empty() ? std::vector<std::string>{} : std::vector<std::string>{soundProblem_};
    }
    std::optional<tessaly::MeterLevels> meterLevels() const override { return levels_; }
    std::shared_ptr<void> observeTexts(TextObserver observer) override;

    // --- sound picker --- (the table is the asset bundle's, read from disk as the DSP reads it)
    std::vector<SoundEntry> soundTable() const override;
    std::optional<int64_t> layerSoundID(int layer) const override;
    bool setLayerSound(int layer, int64_t id) override;
    // --- about ---
    bool isStandalone() const override { return false; }
    std::string installationID() const override;
    // --- waveform plot --- The DSP's last waveform message (decimated output), empty before one.
    std::vector<float> outputSamples() override { return samples_; }
    // --- preset state ---
    void setPresetStore(std::shared_ptr<tessaly::PresetsDataSource> store) override { store_ = std::move(store); }
    // The DSP's state as it last answered (asked again shortly after every change); none before.
    tessaly::PresetPtr currentStatePreset() const override;
    tessaly::PresetPtr loadedPreset() const override { return loaded_; }
    bool loadStorePreset(const tessaly::PresetPtr& preset) override;
    // The DSP keeps the description in its state (so a host's session keeps it); this side shows
    // what it last sent or what the DSP's state last said.
    std::string presetDescription() const override { return description_; }
    void setPresetDescription(const std::string& text) override;

    // How long after a change the DSP is asked for its state again.
    static constexpr double kStateRequestDelay = 0.25;

private:
    void applyPreset(const tessaly::PresetPtr& preset);
    void requestStateSoon();
    explicit PortPagesModel(PortHost host, tessaly::PresetsDataSourcePtr store);
    void install();
    std::optional<size_t> rowOfId(const std::string& id) const;
    std::optional<size_t> rowOfAddress(platform::AUParameterAddress address) const;
    void controlWrote(size_t row, float normalised);
    void writePort(size_t row, float value);
    void sendGesture(size_t row, bool begin);
    void writeAtom(const std::vector<uint8_t>& atom);
    void deliver(const DSPMessage& message);
    template <class F>
    void forEachObserver(F f);
    std::vector<tessaly::PresetPtr> presets() const;

    PortHost host_;
    MessageURIDs urids_;
    tessaly::PresetsDataSourcePtr store_;
    std::shared_ptr<platform::AUParameterTree> tree_;
    std::array<float, kParameterCount> values_{};
    std::array<bool, kParameterCount> inGesture_{};
    std::array<bool, kParameterCount> explicitGesture_{};  // opened by beginEdit
    // Set while a port event moves the tree, so the write it causes is not sent back.
    bool applyingPortEvent_ = false;
    // Silence until the DSP reports (the DSP is the level source, even before it speaks).
    tessaly::MeterLevels levels_;
    struct Sound {
        std::string title;
        int64_t id = -1;
    };
    std::array<Sound, 2> sounds_;
    std::string soundProblem_;
    std::string lastState_;
    std::vector<float> samples_;
    std::optional<size_t> currentPreset_;
    tessaly::PresetPtr loaded_;
    std::string description_;
    std::vector<std::weak_ptr<TextObserver>> observers_;
    tessaly::PurposeTimers gestureTimers_;
};

}  // namespace oxal::lv2
