#pragma once
// The node that plays SFZ sample sets and single audio files: the sampler kernel ("samp") as an
// instrument unit with 31 of its parameters, and the ways to give it a new sound. A sound is built
// into a new engine on the caller's thread and handed to the kernel, which takes it at its next
// render call without waiting; the engine it replaces fades out over 10 ms and is freed on a
// loading thread at a later hand-over. Parameter values set on the node survive every load.
#include <cstdint>
#include <memory>

#include "nodes/KernelNode.h"
#include "platform/files/AudioFile.h"
#include "sampler/SamplerData.h"

namespace tessaly {

class SamplerDSP;

class Sampler final : public KernelNode<> {
public:
    static const NodeParameterDef& masterVolumeDef();
    static const NodeParameterDef& pitchBendDef();
    static const NodeParameterDef& vibratoDepthDef();
    static const NodeParameterDef& vibratoFrequencyDef();
    static const NodeParameterDef& voiceVibratoDepthDef();
    static const NodeParameterDef& voiceVibratoFrequencyDef();
    static const NodeParameterDef& filterCutoffDef();
    static const NodeParameterDef& filterStrengthDef();
    static const NodeParameterDef& filterResonanceDef();
    static const NodeParameterDef& glideRateDef();
    static const NodeParameterDef& attackDurationDef();
    static const NodeParameterDef& holdDurationDef();
    static const NodeParameterDef& decayDurationDef();
    static const NodeParameterDef& sustainLevelDef();
    static const NodeParameterDef& releaseDurationDef();
    static const NodeParameterDef& filterAttackDurationDef();
    static const NodeParameterDef& filterDecayDurationDef();
    static const NodeParameterDef& filterSustainLevelDef();
    static const NodeParameterDef& filterReleaseDurationDef();
    static const NodeParameterDef& pitchAttackDurationDef();
    static const NodeParameterDef& pitchDecayDurationDef();
    static const NodeParameterDef& pitchSustainLevelDef();
    static const NodeParameterDef& pitchReleaseDurationDef();
    static const NodeParameterDef& pitchADSRSemitonesDef();
    static const NodeParameterDef& restartVoiceLFODef();
    static const NodeParameterDef& filterEnableDef();
    static const NodeParameterDef& loopThruReleaseDef();
    static const NodeParameterDef& isMonophonicDef();
    static const NodeParameterDef& isLegatoDef();
    static const NodeParameterDef& keyTrackingFractionDef();
    static const NodeParameterDef& filterEnvelopeVelocityScalingDef();

    // Writes no parameter value: the kernel keeps its own initial values until one is set.
    Sampler();
    // Then loads the SFZ file.
    explicit Sampler(const platform::URL& sfzURL);

    // Each load replaces the sound; an unreadable sound still replaces it (the node falls silent).
    // What the SFZ load did (the loader also logs each region and each failure).
    // See SamplerData::loadSFZ for `assetFolder`.
    SFZLoadReport loadSFZ(const platform::URL& url, const std::string& assetFolder = {});
    // The whole file as one sample under every key and velocity (root note 64 at 440 Hz).
    void load(platform::AVAudioFile& avAudioFile);
    // Takes the record's engine; the record is empty afterwards (pass it with std::move).
    void update(SamplerData data);

    using KernelNode::play;
    using KernelNode::stop;
    // Notes and controllers reach the kernel at its next render call. A channel above 15 sends
    // nothing (it would make another kind of message).
    void play(uint8_t noteNumber, uint8_t velocity, uint8_t channel = 0);
    // A note-off with velocity 0.
    void stop(uint8_t noteNumber, uint8_t channel = 0);
    // Controller 123, value 127, channel 0: every voice stops, and the current sound plays no note
    // until the next load.
    void silence();
    // Controller 64, value 127 or 0, channel 0.
    void sustainPedal(bool pedalDown);
    // Render thread: no voice sounds, none fading out with a replaced sound.
    bool isSilent() const noexcept;

    Parameter<float> masterVolume;
    Parameter<float> pitchBend;
    Parameter<float> vibratoDepth;
    Parameter<float> vibratoFrequency;
    Parameter<float> voiceVibratoDepth;
    Parameter<float> voiceVibratoFrequency;
    Parameter<float> filterCutoff;
    Parameter<float> filterStrength;
    Parameter<float> filterResonance;
    Parameter<float> glideRate;
    Parameter<float> attackDuration;
    Parameter<float> holdDuration;
    Parameter<float> decayDuration;
    Parameter<float> sustainLevel;
    Parameter<float> releaseDuration;
    Parameter<float> filterAttackDuration;
    Parameter<float> filterDecayDuration;
    Parameter<float> filterSustainLevel;
    Parameter<float> filterReleaseDuration;
    Parameter<float> pitchAttackDuration;
    Parameter<float> pitchDecayDuration;
    Parameter<float> pitchSustainLevel;
    Parameter<float> pitchReleaseDuration;
    Parameter<float> pitchADSRSemitones;
    Parameter<float> restartVoiceLFO;
    Parameter<float> filterEnable;
    Parameter<float> loopThruRelease;
    Parameter<float> isMonophonic;
    Parameter<float> isLegato;
    Parameter<float> keyTrackingFraction;
    Parameter<float> filterEnvelopeVelocityScaling;

private:
    void schedule(uint8_t status, uint8_t data1, uint8_t data2);
    const SamplerDSP* kernel_ = nullptr;
};

}  // namespace tessaly
