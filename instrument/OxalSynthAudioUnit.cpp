/*
 * Puts one conductor behind the audio-unit base so that a host can create, render and reset the
 * synthesizer. Both public constructors end in the private one, which hands the conductor to the
 * base, keeps a share of it and watches the user-preset list until the destructor ends the watch.
 * Render set-up and reset do the base's part first, then the conductor's. Presets are matched by
 * id against the presets pool, and the plug-in view comes from a process-wide factory behind its
 * own mutex.
 */
#include "instrument/OxalSynthAudioUnit.h"

#include <mutex>
#include <string>

#include "platform/foundation/Console.h"

namespace oxal {

using platform::AudioComponentDescription;

AudioComponentDescription oxalSynthComponentDescription() {
    return {platform::kAudioUnitType_MusicDevice, platform::fourCharCode("oxsy"), platform::fourCharCode("Tyqz"), 0, 0};
}

void registerOxalSynth() {
    const auto d = oxalSynthComponentDescription();
    platform::AUAudioUnit::registerSubclass<OxalSynth_AudioUnit>(
        d, std::to_string(d.componentManufacturer) + " : " + std::to_string(d.componentSubType), 0xFFFFFFFF);
}

OxalSynth_AudioUnit::OxalSynth_AudioUnit(const AudioComponentDescription& componentDescription,
                                         platform::AudioComponentInstantiationOptions options)
    : OxalSynth_AudioUnit(componentDescription, options, Conductor::create(), false) {}

OxalSynth_AudioUnit::OxalSynth_AudioUnit(const AudioComponentDescription& componentDescription,
                                         platform::AudioComponentInstantiationOptions options,
                                         std::shared_ptr<Conductor> conductor)
    : OxalSynth_AudioUnit(componentDescription, options, std::move(conductor), true) {}

// The base is initialised before conductor_, so it receives the pointer while it is still filled
// and the move into the member comes last.
OxalSynth_AudioUnit::OxalSynth_AudioUnit(const AudioComponentDescription& componentDescription,
                                         platform::AudioComponentInstantiationOptions options,
                                         std::shared_ptr<Conductor> conductor, bool announce)
    : TY5_AUv3_Conductor_Base(componentDescription, options, conductor), conductor_(std::move(conductor)) {
    // Printed for a unit around a given conductor; the constructor that makes its own passes false
    // and stays quiet.
    if (announce) {
        platform::printDetail("Inited au - have " + std::to_string(userPresets().size()) + " presets");
        platform::printDetail("inited au");
    }
    // The closure holds a bare this, so the token is kept for the destructor to remove the
    // observer before the unit is gone.
    observation_ = userPresetsObservation.add(
        [this](const std::vector<platform::AUAudioUnitPreset>& old, const std::vector<platform::AUAudioUnitPreset>& now) {
            platform::printDetail("userPresets changed from: " + std::to_string(old.size()) +
                            ", updated to: " + std::to_string(now.size()));
            // The local copy of the shared pointer keeps the delegate alive through the call, even
            // if the member is replaced meanwhile. It is told the new count, not the list.
            if (auto delegate = presetsUpdatedDelegate) delegate->userPresetsUpdated(int64_t(now.size()));
        });
}

OxalSynth_AudioUnit::~OxalSynth_AudioUnit() {
    // The gate is closed first, while conductor_ and the base still exist; members are destroyed
    // only after this body.
    closeRenderGate();
    userPresetsObservation.remove(observation_);
}

void OxalSynth_AudioUnit::allocateRenderResources() {
    TY5_AUv3_Conductor_Base::allocateRenderResources();
    // The format is asked for after the base has allocated, so the conductor gets the rate this
    // allocation works with.
    conductor_->setHostSampleRate(renderFormat().sampleRate());
}

void OxalSynth_AudioUnit::reset() {
    TY5_AUv3_Conductor_Base::reset();
    conductor_->stopAllVoices();
}

// Asks the limiter's output node for its audio unit on each call and answers 0 when either of the
// two is absent.
double OxalSynth_AudioUnit::latency() const {
    const auto node = conductor_->oxalInstrument().limiter->output()->avAudioNode();
    const auto* unit = node ? node->auAudioUnit().get() : nullptr;
    return unit ? unit->latency() : 0.0;
}

namespace {
std::mutex pluginViewMutex;
// Built on first use, so a factory can be installed during static initialisation. Callers hold
// pluginViewMutex while they touch the returned reference.
PluginViewFactory& pluginViewFactory() {
    static PluginViewFactory factory;
    return factory;
}
}  // namespace

void setPluginViewFactory(PluginViewFactory factory) {
    std::lock_guard lock(pluginViewMutex);
    pluginViewFactory() = std::move(factory);
}

void OxalSynth_AudioUnit::requestViewController(
    const std::function<void(std::shared_ptr<platform::UIViewController>)>& completionHandler) {
    PluginViewFactory factory;
    {
        // The lock covers just the copy. The factory then runs unlocked, so it may install another
        // factory without a deadlock, and a replacement cannot destroy the one running.
        std::lock_guard lock(pluginViewMutex);
        factory = pluginViewFactory();
    }
    // Needs a unit already owned by a shared_ptr, so a view cannot be requested from a
    // constructor.
    auto self = std::static_pointer_cast<OxalSynth_AudioUnit>(shared_from_this());
    auto view = factory ? factory(self) : nullptr;
    if (completionHandler) completionHandler(std::move(view));
}

tessaly::PresetPtr OxalSynth_AudioUnit::currentStatePreset() const {
    auto state = fullStateForDocument();
    if (!state) return nullptr;
    return std::make_shared<tessaly::PresetFromDictionary>(std::move(state), "currentState", 0);
}

// The first pool entry with the current number wins. loadPreset sets that number to the preset's
// id, so a preset loaded there is found here while the pool still holds it.
tessaly::PresetPtr OxalSynth_AudioUnit::loadedPreset() const {
    const auto current = currentPreset();
    const auto pool = presetsPool();
    if (!current || !pool) return nullptr;
    for (const auto& preset : pool->presets())
        if (preset && preset->id() == current->number) return preset;
    return nullptr;
}

void OxalSynth_AudioUnit::loadPreset(const tessaly::PresetPtr& preset) {
    if (!preset) return;
    // Find the state first: a preset that cannot be loaded leaves everything as it was.
    bool found = false;
    // The stored entry must have the dictionary; one carried by the argument does not count. A
    // preset whose id is not in the pool is therefore refused even if it brings its own state.
    if (const auto pool = presetsPool())
        for (const auto& stored : pool->presets())
            if (stored && stored->id() == preset->id() && stored->dictionary()) found = true;
    if (!found) {
        platform::print("Unable to restore set for preset " + std::to_string(preset->id()) + " - " + preset->name());
        return;
    }
    // Legato goes back to its default before the preset becomes current; done afterwards, the
    // reset would overwrite a legato value that the preset brings.
    conductor_->parameter(Param::legatoEnable).resetToDefault();
    setCurrentPreset(platform::AUAudioUnitPreset{platform::NSInteger(preset->id()), preset->name()});
}

}  // namespace oxal
