#pragma once
// The synthesizer as an instrument audio unit: the conductor audio unit over the synthesizer's
// conductor, stereo out without input, the preset operations the screens use and a watch on the
// user-preset list.
#include <functional>
#include <memory>
#include <optional>

#include "auv3/ConductorAudioUnit.h"
#include "instrument/Conductor.h"
#include "instrument/ScreenProtocols.h"
#include "presets/Preset.h"

namespace oxal {

// Type aumu, subtype "oxsy", manufacturer "Tyqz".
platform::AudioComponentDescription oxalSynthComponentDescription();
// Registers the unit in process under "<manufacturer> : <subtype>" (unsigned decimals), version
// 0xFFFFFFFF. Idempotent.
void registerOxalSynth();

}  // namespace oxal

namespace platform {
class UIViewController;
}

namespace oxal {

class OxalSynth_AudioUnit;

// Makes the unit's plug-in view: the pages over the unit. The view layer installs it (this library
// links none); without one a view request gets nothing.
using PluginViewFactory =
    std::function<std::shared_ptr<platform::UIViewController>(const std::shared_ptr<OxalSynth_AudioUnit>& unit)>;
void setPluginViewFactory(PluginViewFactory factory);

class OxalSynth_AudioUnit : public tessaly::TY5_AUv3_Conductor_Base, public tessaly::PresetHandler {
public:
    // Makes its own conductor; throws platform::Error when the conductor cannot be made (missing
    // sound folder, table or hiss) or the base refuses.
    OxalSynth_AudioUnit(const platform::AudioComponentDescription& componentDescription,
                        platform::AudioComponentInstantiationOptions options);
    // Around a given conductor.
    OxalSynth_AudioUnit(const platform::AudioComponentDescription& componentDescription,
                        platform::AudioComponentInstantiationOptions options, std::shared_ptr<Conductor> conductor);
    ~OxalSynth_AudioUnit() override;

    const std::shared_ptr<Conductor>& synthConductor() const { return conductor_; }

    std::vector<int> channelCapabilities() const override { return {0, 2}; }
    void allocateRenderResources() override;
    // Also stops every voice (the base clears scheduled events and effect tails).
    void reset() override;
    // The limiter's look-ahead, in seconds.
    double latency() const override;

    // Hands the completion the installed factory's view over this unit (null without a factory, or
    // when it makes none), on the calling thread.
    void requestViewController(const std::function<void(std::shared_ptr<platform::UIViewController>)>& completionHandler);

    // --- presets ---
    // The present full state as preset 0 "currentState"; none without a state.
    tessaly::PresetPtr currentStatePreset() const override;
    // The store's preset whose id is the current preset's number, or none.
    tessaly::PresetPtr loadedPreset() const override;
    // Makes the store's preset current. Legato returns to its default first, but only once the
    // preset's state was found: a failed load changes nothing.
    void loadPreset(const tessaly::PresetPtr& preset) override;

    std::shared_ptr<PresetsUpdatedDelegate> presetsUpdatedDelegate;

private:
    OxalSynth_AudioUnit(const platform::AudioComponentDescription& componentDescription,
                        platform::AudioComponentInstantiationOptions options, std::shared_ptr<Conductor> conductor,
                        bool announce);
    std::shared_ptr<Conductor> conductor_;
    platform::UserPresetsObservation::Token observation_ = 0;
};

}  // namespace oxal
