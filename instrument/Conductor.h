#pragma once
// The synthesizer as one object: the engine whose output is the instrument graph, the sound table
// the layers load from, the 61 parameters and their tree, the extended preset state and the host
// tempo. The conductor audio unit hosts it: notes, controllers and bends arrive on the render
// thread, parameters on the writer's thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auv3/ConductorProtocols.h"
#include "instrument/ParameterTable.h"
#include "instrument/ScreenProtocols.h"
#include "platform/foundation/UUID.h"

namespace tessaly {
class AmplitudeTap;
class Sampler;
}

namespace oxal {

class OxalInstrument;
class SFZCollectionFromDB;

inline constexpr const char* kSoundsLoadedNotification = "soundsLoaded";
// A sound of a layer or the hiss did not load as its file says: "conductorID" (the conductor's
// id as text) and "problem" (the line OxalInstrument::soundProblems gives) in the user info.
inline constexpr const char* kSoundProblemNotification = "soundProblem";
inline constexpr const char* kDefaultPresetDescription = "Your preset description goes here.";

// Error domain of a conductor that cannot be made.
inline constexpr const char* kConductorErrorDomain = "OxalConductor";
enum class ConductorError : int { noSampleFolder = 1, noSoundTable = 2, noHissSound = 3 };

class Conductor final : public tessaly::AUV3SynthConductor,
                        public tessaly::AUV3SequencerConductor,
                        public MorePanelSoundsDataSource,
                        public MorePanelDelegate,
                        public VUMeterDataSource,
                        public std::enable_shared_from_this<Conductor> {
public:
    // The asset folder (sound table, sample sets); empty: the configured asset root.
    struct Options {
        std::string assetRoot;
    };

    // Builds the instrument over the asset folder's sound table and resets every parameter to
    // its default. Throws platform::Error (domain kConductorErrorDomain) when the sample-set
    // folder, the sound table or the hiss sound is missing.
    static std::shared_ptr<Conductor> create(const Options& options = {});
    ~Conductor() override;

    // --- AUV3ConductorProtocol ---
    tessaly::AudioEngine& engine() override;
    void start() override;
    void stop() override;
    const platform::UUID& conductorID() const override { return conductorID_; }
    const platform::UUID& instanceID() const { return instanceID_; }
    // The asset folder it was built over (its sounds, and the factory presets beside them).
    const std::string& assetRoot() const { return assetRoot_; }

    // --- MIDI receivers (render thread) ---
    void receivedMIDINoteOn(uint8_t noteNumber, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override;
    void receivedMIDINoteOff(uint8_t noteNumber, uint8_t velocity, uint8_t channel, uint32_t offset) noexcept override;
    // Controller 64 is the sustain pedal (down above 63); 120 (all sound off) stops every voice at
    // once, 123 (all notes off) lifts the pedal and releases every note; other controllers do
    // nothing here.
    void receivedMIDIController(uint8_t controller, uint8_t value, uint8_t channel, uint32_t offset) noexcept override;
    // Any thread, the render thread too: stops every voice of every sampler (the layers and the
    // hiss) at once, at the start of the next render call.
    void stopAllVoices() noexcept;
    // Any thread: lifts the pedal and sends every sampler a note-off for every note (none to a
    // sampler that played nothing since the last time).
    void releaseAllNotes() noexcept;
    // Bends every layer by (value - 8192) / 8192 semitones on top of its own transposition; the
    // hiss is not bent.
    void receivedMIDIPitchBend(uint16_t value, uint8_t channel, uint32_t offset) noexcept override;

    // --- AUV3SequencerConductor ---
    void playSequence() noexcept override {}
    void stopSequence() noexcept override {}
    // Stores the tempo; the delay's tempo is set only when it changed.
    void setTempo(double bpm) noexcept override;
    void seek(double) noexcept override {}
    bool isPlaying() const noexcept override { return false; }
    double tempo() const noexcept override { return bpm(); }
    double length() const noexcept override { return 1.0; }
    bool loopEnabled() const noexcept override { return true; }
    double currentPosition() const noexcept override { return 0.0; }
    const std::vector<tessaly::ConductorRenderCallback>& renderCallbacks() const noexcept override {
        return renderCallbacks_;
    }
    double bpm() const noexcept { return bpm_.load(std::memory_order_relaxed); }
    void setBpm(double bpm) noexcept { setTempo(bpm); }

    // --- Sleeping while quiet (render thread) ---
    // Quiet: no sampler (the layers, the hiss) has a voice sounding. The tail: the delay's longest
    // time and half a second more (its echoes are the longest silence inside a tail); none while
    // the vintage stage sounds (its sample-and-hold keeps a phase no sleep moves on).
    uint64_t quietTailFrames() const noexcept override;
    bool isQuiet() const noexcept override;
    bool sleepThrough(uint32_t frames) noexcept override;

    // --- AUParameterHolder ---
    const std::vector<tessaly::AUInstrumentParameter>& parameters() const override { return parameters_; }
    const tessaly::AUInstrumentParameter& parameter(Param param) const { return parameters_[size_t(param)]; }
    std::shared_ptr<platform::AUParameterTree> parameterTree() const override { return parameterTree_; }
    void setParameterTree(std::shared_ptr<platform::AUParameterTree> tree) override { parameterTree_ = std::move(tree); }
    void setupParameterSetters() override;
    void setupParameterGetters() override;
    void setupParameterDisplayGetters() override;
    void createParameterTree() override;

    // --- Extended state ---
    // {"layer1SoundID", "layer2SoundID" (the loaded sound's id, or "" for none), "presetDescription"}.
    std::optional<platform::PlistDictionary> extendedState() const override;
    // Loads the named sounds (whole-number ids only), sets the description (the default when
    // absent) and posts "soundsLoaded".
    void setExtendedState(const platform::PlistDictionary& state) override;
    // Sound 17 in both layers, the default description, then "soundsLoaded".
    void resetExtendedState() override;
    const std::string& presetDescription() const { return presetDescription_; }
    void setPresetDescription(std::string text) { presetDescription_ = std::move(text); }

    // --- Screens ---
    std::optional<tessaly::SFZDefinition> layer1LoadedSFZ() const override;
    std::optional<tessaly::SFZDefinition> layer2LoadedSFZ() const override;
    void layer1SoundPicked(const tessaly::SFZDefinition& sfz) override;
    void layer2SoundPicked(const tessaly::SFZDefinition& sfz) override;
    float masterLevel() const override { return 0; }
    float layer1Level() const override { return 0; }
    float layer2Level() const override { return 0; }
    float limiterLevel() const override { return 0; }

    OxalInstrument& oxalInstrument() const { return *instrument_; }
    // Why the layers' sounds or the hiss do not play as their files say (see OxalInstrument).
    std::vector<std::string> soundProblems() const;
    const SFZCollectionFromDB& sfzs() const { return *sfzs_; }
    const std::shared_ptr<tessaly::AmplitudeTap>& mainTap() const { return mainTap_; }
    const std::shared_ptr<tessaly::AmplitudeTap>& layer1Tap() const { return layer1Tap_; }
    const std::shared_ptr<tessaly::AmplitudeTap>& layer2Tap() const { return layer2Tap_; }

    // The host sample rate the layer cutoffs are kept below (0.49 of it); the unit sets it when
    // render resources are allocated.
    void setHostSampleRate(double sampleRate);
    // Ramps a layer's filter (0 or 1) to its stored cutoff (kept below 0.49 of the host rate) and
    // resonance over 0.06 s.
    void applyLayerFilter(int layer) noexcept;
    double hostSampleRate() const { return hostSampleRate_.load(std::memory_order_relaxed); }

private:
    struct Private {};

public:
    Conductor(Private, const Options& options);

private:
    void setup();

    platform::UUID conductorID_;
    std::string assetRoot_;
    std::unique_ptr<tessaly::AudioEngine> engine_;
    std::shared_ptr<SFZCollectionFromDB> sfzs_;
    std::shared_ptr<OxalInstrument> instrument_;
    std::shared_ptr<tessaly::AmplitudeTap> mainTap_, layer1Tap_, layer2Tap_;
    std::shared_ptr<platform::AUParameterTree> parameterTree_;
    platform::UUID instanceID_;
    std::vector<tessaly::AUInstrumentParameter> parameters_;
    std::string presetDescription_ = kDefaultPresetDescription;
    std::atomic<double> bpm_{120};
    std::atomic<double> hostSampleRate_{44100};
    std::vector<tessaly::ConductorRenderCallback> renderCallbacks_{tessaly::ConductorRenderCallback{}};
    std::vector<const tessaly::Sampler*> samplers_;  // every sampler of the instrument, for isQuiet
};

}  // namespace oxal
