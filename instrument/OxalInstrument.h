#pragma once
// The synthesizer's sound: two sampled layers, each through its own resonant low-pass, mixed with
// a hiss sampler that plays on every note, then heat, vintage, tremolo, phaser, auto-pan,
// tempo-synced delay, reverb with low cut, a fixed gain stage, the master volume and the limiter.
// The graph is built once at construction and never changes; only node parameters, bypass
// states and the layers' sounds do. The mirror fields hold what the parameter setters last wrote.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/BuiltInDistortionNodes.h"
#include "engine/Mixer.h"
#include "nodes/FilterNodes.h"
#include "nodes/Fader.h"
#include "nodes/ModulationNodes.h"
#include "nodes/Sampler.h"
#include "nodes/toolkit/AwesomeVerb.h"
#include "nodes/toolkit/MultiLayerSampler.h"
#include "nodes/toolkit/SmashLimiter.h"
#include "nodes/toolkit/TempoSyncDelay.h"

namespace oxal {

// Takes the offset of heat's squared term out right after it, a few hertz from DC.
class HeatDCBlock final : public tessaly::KernelNode<> {
public:
    explicit HeatDCBlock(std::shared_ptr<tessaly::Node> input)
        : KernelNode(tessaly::KernelUnitForm::effect, "dcbs", {std::move(input)}) {
        setupKernelParameters(this);
    }
};

class OxalInstrument final : public corvo::SynthInstrument {
public:
    static constexpr const char* kHissName = "Oxal Hiss";

    // Builds the graph and loads the default sounds and the hiss from the collection. Throws
    // platform::Error "Could not load Oxal-80s-Oxal Hiss SFZ" when the collection has no hiss
    // (or no collection is given).
    explicit OxalInstrument(std::shared_ptr<const corvo::SFZCollection> sfzCollection);

    std::atomic<float> layerMix{0.5f};
    std::shared_ptr<corvo::MultiLayerSampler> samplers;
    std::shared_ptr<tessaly::KorgLowPassFilter> layer1Filter;
    std::shared_ptr<tessaly::KorgLowPassFilter> layer2Filter;
    std::shared_ptr<tessaly::Sampler> noiseSampler;
    std::shared_ptr<tessaly::Mixer> samplersMixer;
    std::shared_ptr<tessaly::Distortion> heater;
    std::shared_ptr<HeatDCBlock> heatDCBlock;
    std::shared_ptr<tessaly::Phaser> phaser;
    std::shared_ptr<tessaly::Tremolo> tremolo;
    std::shared_ptr<tessaly::AutoPanner> panner;
    std::shared_ptr<corvo::TempoSyncDelay> delay;
    std::shared_ptr<corvo::AwesomeVerbHighpass> verb;
    std::shared_ptr<corvo::SmashLimiter> limiter;
    std::shared_ptr<tessaly::Decimator> vintageEffect;
    std::shared_ptr<tessaly::Fader> gainer;
    // The gain stage's gain; nothing changes it after construction.
    const float gainAdjust = 20;
    std::shared_ptr<tessaly::Fader> masterAmplifier;
    const std::shared_ptr<const corvo::SFZCollection> sfzCollection;

    std::atomic<bool> isMonophonic{false};
    std::atomic<bool> isLegato{false};
    std::atomic<float> glideDuration{0};
    std::atomic<float> layer1Volume{1};
    // The last pitch bend, -1 ... 1 (written by the conductor).
    std::atomic<float> pitchBend{0};
    std::atomic<float> layer2Volume{1};
    std::atomic<bool> oxalEnabled{false};
    std::atomic<float> oxalDepth{0};
    std::atomic<float> oxalSpeed{0.5f};
    std::atomic<float> oxalNoiseLevel{0};
    std::atomic<bool> vintageEnabled{false};
    std::atomic<float> vintageAmount{0.00505f};
    std::atomic<float> loCut{0};
    std::atomic<float> layer1FilterCutoff{22050};
    std::atomic<float> layer1FilterRez{1};
    std::atomic<float> layer2FilterCutoff{22050};
    std::atomic<float> layer2FilterRez{1};
    std::atomic<bool> layerFilterLinkEnable{false};
    std::atomic<bool> harmonicFilterEnable{true};
    // Heat's switch; its terms fade in and out over kHeatFadeSeconds.
    std::atomic<bool> heatEnable{false};
    static constexpr float kHeatFadeSeconds = 0.1f;
    std::atomic<float> harmonicFilterCutoff{10};
    std::atomic<float> harmonicFilterResonance{10};
    std::atomic<float> harmonicFilterKeytrack{0};
    std::atomic<float> harmonicFilterAttackDuration{0};
    std::atomic<float> harmonicFilterDecayDuration{1};
    std::atomic<float> harmonicFilterSustainLevel{1};
    std::atomic<float> harmonicFilterReleaseDuration{1};
    std::atomic<float> harmonicFilterAmount{1};
    int64_t defaultLayer1Sound = 17;
    int64_t defaultLayer2Sound = 17;

    // Layer 1's sampler, layer 2's sampler, then the hiss sampler.
    std::vector<std::shared_ptr<tessaly::Sampler>> allSamplers() const;

    // One layer's release; the hiss follows the longer of the two layers' releases.
    void setLayer1ReleaseDuration(float seconds);
    void setLayer2ReleaseDuration(float seconds);

    // The layers' attenuator gains from layerMix: 0.5 both full, towards either end the other
    // layer fades out linearly.
    void updateLayerMix();

    // Loads the sound with the id into layer 0 or 1. An unknown id prints "no sound w/ id <id>"
    // and changes nothing; a layer outside the two does nothing.
    void loadSound(int64_t id, int layer);
    // Loads the sound into layer 0 or 1 and reports how it went (see soundProblems).
    void loadLayerSound(int layer, const tessaly::SFZDefinition& sfz);

    // Why layer 1's sound, layer 2's sound or the hiss does not play as its file says, one line
    // each that has a problem ("sound 17 (Pad) of layer 1 did not load: its SFZ file has no
    // regions"); empty while every sound loaded whole. Each line is also printed when it arises.
    std::vector<std::string> soundProblems() const;
    // Told each line as it arises, on the loading thread.
    void setSoundProblemObserver(std::function<void(const std::string&)> observer);

    // SynthInstrument. Play and stop reach the layers and the hiss at the same offset; they
    // allocate nothing and may run on the render thread.
    // The limiter's output.
    std::shared_ptr<tessaly::Node> output() const override { return limiter->output(); }
    void play(uint8_t note, uint8_t velocity, uint64_t offset) noexcept override;
    void stop(uint8_t note, uint64_t offset) noexcept override;
    void sustainPedal(bool engaged) override;
    // Lifts the pedal and releases every note of the layers and the hiss; nothing more to release
    // when no note was played since the last time. Any thread, the render thread too.
    void releaseAllNotes() noexcept;

private:
    // Set by play, taken by releaseAllNotes (the hiss sampler's share of it).
    std::atomic<bool> hissPlayedSinceRelease_{false};
    // Layer 1, layer 2, the hiss.
    void noteLoad(size_t slot, const tessaly::SFZDefinition& sfz, const tessaly::SFZLoadReport& report);
    mutable std::mutex problemsMutex_;
    std::array<std::string, 3> problems_;
    std::function<void(const std::string&)> problemObserver_;
    void buildGraph();
    void applyInitialValues();
    void loadHiss();
    void updateHissRelease();
};

}  // namespace oxal
