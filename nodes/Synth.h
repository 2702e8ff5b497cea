#pragma once
// The polyphonic synth as an instrument node over the "snth" kernel: fourteen parameters and two
// note operations. Notes reach the kernel at its next render call.
#include <cstdint>

#include "nodes/KernelNode.h"

namespace tessaly {

class Synth final : public KernelNode<> {
public:
    static const NodeParameterDef& masterVolumeDef();
    static const NodeParameterDef& pitchBendDef();
    static const NodeParameterDef& vibratoDepthDef();
    static const NodeParameterDef& filterCutoffDef();
    static const NodeParameterDef& filterStrengthDef();
    static const NodeParameterDef& filterResonanceDef();
    static const NodeParameterDef& attackDurationDef();
    static const NodeParameterDef& decayDurationDef();
    static const NodeParameterDef& sustainLevelDef();
    static const NodeParameterDef& releaseDurationDef();
    static const NodeParameterDef& filterAttackDurationDef();
    static const NodeParameterDef& filterDecayDurationDef();
    static const NodeParameterDef& filterSustainLevelDef();
    static const NodeParameterDef& filterReleaseDurationDef();

    // Every value is clamped to its range and written to the unit; the filter cutoff's default (4)
    // lies above its range and is stored as 1. `filterEnable` has no effect.
    explicit Synth(AUValue masterVolume = 1, AUValue pitchBend = 0, AUValue vibratoDepth = 0, AUValue filterCutoff = 4,
                   AUValue filterStrength = 20, AUValue filterResonance = 0, AUValue attackDuration = 0,
                   AUValue decayDuration = 0, AUValue sustainLevel = 1, AUValue releaseDuration = 0,
                   bool filterEnable = false, AUValue filterAttackDuration = 0, AUValue filterDecayDuration = 0,
                   AUValue filterSustainLevel = 1, AUValue filterReleaseDuration = 0);

    using KernelNode::play;
    using KernelNode::stop;
    // A channel above 15 sends nothing.
    void play(uint8_t noteNumber, uint8_t velocity, uint8_t channel = 0);
    // A note-off with velocity 0.
    void stop(uint8_t noteNumber, uint8_t channel = 0);

    Parameter<float> masterVolume;
    Parameter<float> pitchBend;
    Parameter<float> vibratoDepth;
    Parameter<float> filterCutoff;
    Parameter<float> filterStrength;
    Parameter<float> filterResonance;
    Parameter<float> attackDuration;
    Parameter<float> decayDuration;
    Parameter<float> sustainLevel;
    Parameter<float> releaseDuration;
    Parameter<float> filterAttackDuration;
    Parameter<float> filterDecayDuration;
    Parameter<float> filterSustainLevel;
    Parameter<float> filterReleaseDuration;
};

}  // namespace tessaly
