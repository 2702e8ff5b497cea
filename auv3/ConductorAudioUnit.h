#pragma once
// Any conductor as an audio unit a host drives. The conductor's engine renders in real-time manual
// rendering straight into the host's buffers (the host's render thread is real time: taps inside
// drop and count frames rather than wait for room); the render block applies the host's parameter and
// MIDI events to the conductor first, pulls the host's input for effect conductors and follows
// the host's transport and tempo for sequencer conductors. The unit keeps the conductor's full
// state and its presets (ConductorAudioUnitState.cpp) and follows the host's transport
// (HostTransport.cpp).
//
// Each unit renders and wires its graph in its own bus format: process-wide settings are read,
// never changed, so units with different formats and block sizes work side by side.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auv3/ConductorProtocols.h"
#include "auv3/MIDIMappedParameter.h"
#include "engine/Settings.h"
#include "platform/engine/Engine.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LifetimeGate.h"
#include "platform/units/AudioUnit.h"
#include "presets/PresetCollection.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

// The preset failures a host sees as error objects (domain "PresetError", code = case).
class PresetError : public platform::Error {
public:
    enum class Kind { noDictionary = 0, couldNotCreate = 1, couldNotFindPreset = 2, couldNotDelete = 3 };
    explicit PresetError(Kind kind);
    Kind kind() const { return kind_; }
    static const char* name(Kind kind);

private:
    Kind kind_;
};

class TY5_AUv3_Conductor_Base : public platform::AUAudioUnit {
public:
    // The largest slice the inner engine renders at once; longer calls are rendered in slices.
    static constexpr AUAudioFrameCount kMaximumManualRenderingFrames = 4096;
    static constexpr const char* stateEntryID = "stateDictionary";
    static constexpr const char* stateExtendedEntryID = "stateDictionaryExtended";

    // The platform's initialiser: buses, no conductor (such a unit renders silence and reports an
    // error). Prints "Could not init synth audio unit" and rethrows when a bus cannot be made.
    TY5_AUv3_Conductor_Base(const platform::AudioComponentDescription& componentDescription,
                            platform::AudioComponentInstantiationOptions options);
    // Checks the conductor's kind against the component type (a mismatch ends the program with
    // "Type is MusicEffect but not using AUV3EffectConductor" or "Type is MusicDevice but not using
    // AUV3SynthConductor"; a sequencer conductor passes any type), puts the conductor's engine
    // into manual rendering, makes the output bus, publishes the conductor's tree and starts it.
    TY5_AUv3_Conductor_Base(const platform::AudioComponentDescription& componentDescription,
                            platform::AudioComponentInstantiationOptions options,
                            std::shared_ptr<AUV3ConductorProtocol> conductor);
    ~TY5_AUv3_Conductor_Base() override;

    // Diagnostic lines (nothing sets it); on the render thread they go through the messenger.
    bool debugMode = false;
    // MIDI-learn mappings kept with the unit's state.
    std::vector<MIDIMappedAUInstrumentParameter> midiMappings;

    const std::shared_ptr<AUV3ConductorProtocol>& conductor() const { return conductor_; }
    virtual std::shared_ptr<AudioUnitAllocatedDelegate> delegate() const { return delegate_; }
    virtual void setDelegate(std::shared_ptr<AudioUnitAllocatedDelegate> delegate) { delegate_ = std::move(delegate); }

    // Nothing in the base; the effect unit makes its input bus here.
    virtual void setInputBusArrays() {}
    // The conductor's parameters back to their defaults.
    virtual void resetToDefaults();
    // Forgets scheduled events and resets the inner engine's units, so that effect tails stop.
    // Call it while the unit does not render.
    void reset() override;

    // Render thread.
    virtual void handleEvents(const platform::AURenderEvent* eventsList, const platform::AudioTimeStamp* timestamp) noexcept;
    virtual void handleParameter(const platform::AUParameterEvent& parameterEvent,
                                 const platform::AudioTimeStamp* timestamp) noexcept;
    virtual void handleMIDI(const platform::AUMIDIEvent& midiEvent, const platform::AudioTimeStamp* timestamp) noexcept;

    // --- State and presets (ConductorAudioUnitState.cpp) ---
    // Applies "stateDictionary", "stateDictionaryExtended" and "midiMappings" where present with
    // the right types; the mapping list is replaced every time.
    virtual void setStateFromDictionary(const std::optional<PlistDictionary>& dictionary);
    // The dictionaries of the store's factory presets (id 1 or more); none without a store.
    virtual std::optional<std::vector<PlistDictionary>> factoryPresetDicts() const;
    virtual PresetsDataSourcePtr presetsPool() const { return presetsPool_; }
    virtual void setPresetsPool(PresetsDataSourcePtr pool) { presetsPool_ = std::move(pool); }

    std::optional<PlistDictionary> fullState() const override;
    void setFullState(const std::optional<PlistDictionary>& state) override;
    std::vector<AUAudioUnitPreset> factoryPresets() const override;
    std::vector<AUAudioUnitPreset> userPresets() const override;
    bool supportsUserPresets() const override { return true; }
    // The state goes to the store under the host's name (made unique); throws PresetError.
    void saveUserPreset(const AUAudioUnitPreset& preset) override;
    void deleteUserPreset(const AUAudioUnitPreset& preset) override;
    std::optional<PlistDictionary> presetState(const AUAudioUnitPreset& preset) override;
    std::optional<AUAudioUnitPreset> currentPreset() const override { return AUAudioUnit::currentPreset(); }
    // Applies the preset's state and posts "presetLoaded"; a preset without state prints
    // "Unable to restore set for preset ..." and changes nothing.
    void setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset) override;
    // --- end of state and presets ---

    // --- Host transport (HostTransport.cpp) ---
    // Caches the host's musical-context, transport-state and MIDI-output blocks.
    virtual void setMCBTSBMOEB();
    // --- end of host transport ---

    // The buffer length of the session's IO buffer, kept for this unit (the process-wide
    // setting is not changed).
    virtual void updateBufferLength();
    std::optional<Settings::BufferLength> bufferLength() const { return bufferLength_; }
    // The format the unit renders its graph in (its output bus's when resources were allocated).
    const platform::AVAudioFormat& renderFormat() const { return renderFormat_; }
    // A quiet conductor's graph sleeps once its tails are over (see AUV3ConductorProtocol); off,
    // every call renders it. On by default; tests compare the two.
    void setSleepsWhenQuiet(bool sleeps) noexcept { sleepsWhenQuiet_.store(sleeps, std::memory_order_relaxed); }
    // Whether the last call left the graph unrendered.
    bool isAsleep() const noexcept { return asleep_.load(std::memory_order_relaxed); }

protected:
    // No render enters from now on; returns once one inside has left. A subclass with state of its
    // own calls this first in its destructor (the base's runs after that state has gone).
    void closeRenderGate() noexcept { renderGate_->close(); }

public:
    platform::AUAudioUnitBusArray& outputBusses() override;
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return parameterTree_; }
    void setParameterTree(std::shared_ptr<platform::AUParameterTree> tree) override;
    platform::AUInternalRenderBlock internalRenderBlock() override;
    // Errors (manual rendering, the engine, the platform's checks) are printed and passed on.
    void allocateRenderResources() override;
    void deallocateRenderResources() override;
    bool canProcessInPlace() const override { return true; }

protected:
    // Render thread: one host call, the unit alive.
    platform::OSStatus renderCycle(platform::AudioUnitRenderActionFlags* actionFlags,
                                   const platform::AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                   platform::NSInteger outputBusNumber, platform::AudioBufferList* outputData,
                                   const platform::AURenderEvent* realtimeEventListHead,
                                   const platform::AURenderPullInputBlock* pullInputBlock) noexcept;
    const std::shared_ptr<platform::AUAudioUnitBus>& outputBus() const { return outputBus_; }

private:
    void processTSB(bool debug) noexcept;
    void processMCB(bool debug) noexcept;
    void unsetMCBTSBMOEB();
    void pullEffectInput(platform::AudioUnitRenderActionFlags* actionFlags, const platform::AudioTimeStamp* timestamp,
                         AUAudioFrameCount frameCount, const platform::AURenderPullInputBlock* pullInputBlock) noexcept;
    // Render thread: true when this call need not render the graph (its output is cleared).
    bool sleeps(bool stirred, AUAudioFrameCount frameCount, platform::AudioBufferList* outputData) noexcept;
    // Render thread: counts the frames of exact silence a quiet graph put out.
    void noteQuiet(const platform::AudioBufferList* outputData, AUAudioFrameCount frameCount) noexcept;
    platform::OSStatus renderSlices(const platform::AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                    platform::AudioBufferList* outputData) noexcept;
    void notifyUserPresetsChanged(const std::vector<AUAudioUnitPreset>& old);
    void makeOutputBus();

    std::shared_ptr<AUV3ConductorProtocol> conductor_;
    // The conductor's kinds, found once (the render thread reads them).
    AUV3EffectConductor* effect_ = nullptr;
    AUV3SequencerConductor* sequencer_ = nullptr;
    std::shared_ptr<AudioUnitAllocatedDelegate> delegate_;
    platform::AUHostMusicalContextBlock mcb_;
    platform::AUHostTransportStateBlock tsb_;
    platform::AUMIDIOutputEventBlock moeb_;
    std::shared_ptr<platform::AUParameterTree> parameterTree_;
    // Trees replaced while the unit lives stay alive: the render thread may still read one.
    std::vector<std::shared_ptr<platform::AUParameterTree>> retiredTrees_;
    std::atomic<platform::AUParameterTree*> renderTree_{nullptr};
    std::shared_ptr<platform::AUAudioUnitBus> outputBus_;
    std::shared_ptr<platform::AUAudioUnitBusArray> outputBusArray_;
    PresetsDataSourcePtr presetsPool_;
    std::optional<Settings::BufferLength> bufferLength_;

    // Render resources, made while allocating.
    platform::AVAudioFormat renderFormat_;
    platform::AVAudioEngineManualRenderingBlock manualRenderingBlock_;
    std::shared_ptr<platform::AVAudioPCMBuffer> ownOutput_;  // for hosts that pass buffers without memory
    std::atomic<bool> sleepsWhenQuiet_{true};
    std::atomic<bool> asleep_{false};
    // Render thread: frames of exact silence while quiet, tree writes seen.
    uint64_t quietFrames_ = 0;
    uint32_t seenParameterWrites_ = 0;
    platform::AudioBufferList* pulledInput_ = nullptr;       // the effect input node's buffer list
    AUAudioFrameCount pulledInputCapacity_ = 0;
    platform::AudioBufferList inputSlice_{};
    // What the render block holds: the render thread never owns the unit, so it is never the one
    // that destroys it; the destructor waits for a render inside.
    platform::LifetimeGatePtr<TY5_AUv3_Conductor_Base> renderGate_ =
        std::make_shared<platform::LifetimeGate<TY5_AUv3_Conductor_Base>>(this);
};

// An effect unit (aumf): one input bus in the settings' format.
class TY5_AUv3_Effect_AudioUnit : public TY5_AUv3_Conductor_Base {
public:
    TY5_AUv3_Effect_AudioUnit(const platform::AudioComponentDescription& componentDescription,
                              platform::AudioComponentInstantiationOptions options);
    TY5_AUv3_Effect_AudioUnit(const platform::AudioComponentDescription& componentDescription,
                              platform::AudioComponentInstantiationOptions options,
                              std::shared_ptr<AUV3ConductorProtocol> conductor);

    void setInputBusArrays() override;
    // Reading it before it exists ends the program.
    platform::AUAudioUnitBusArray& inputBusses() override;

private:
    void makeInputBus();
    std::shared_ptr<platform::AUAudioUnitBus> inputBus_;
    std::shared_ptr<platform::AUAudioUnitBusArray> inputBusArray_;
};

class TY5_AUv3_Instrument_AudioUnit : public TY5_AUv3_Conductor_Base {
public:
    using TY5_AUv3_Conductor_Base::TY5_AUv3_Conductor_Base;
};

class TY5_AUv3_Sequencer_AudioUnit : public TY5_AUv3_Conductor_Base {
public:
    using TY5_AUv3_Conductor_Base::TY5_AUv3_Conductor_Base;
};

}  // namespace tessaly
