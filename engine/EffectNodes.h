#pragma once
// Nodes over the platform's built-in effect units. Each binds its parameter members to the
// parameters the unit publishes at fixed addresses; none has signal processing of its own.
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "engine/Node.h"
#include "engine/NodeParameter.h"
#include "platform/effects/EffectUnitNodes.h"

namespace tessaly {

namespace effectunits {
using platform::kAudioUnitParameterUnit_Cents;
using platform::kAudioUnitParameterUnit_Decibels;
using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
using platform::kAudioUnitParameterUnit_LinearGain;
using platform::kAudioUnitParameterUnit_Milliseconds;
using platform::kAudioUnitParameterUnit_Percent;
using platform::kAudioUnitParameterUnit_Rate;
using platform::kAudioUnitParameterUnit_Seconds;
}  // namespace effectunits

// The shared part of the family: the unit, the input, the started flag and the binding.
class BuiltInEffectNode : public Node {
public:
    std::vector<std::shared_ptr<Node>> connections() const override { return {input}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return effectAU; }

    // The flag is the node's own; writing it does not touch the unit's bypass.
    bool isStarted() const { return isStarted_; }
    void setIsStarted(bool started) { isStarted_ = started; }
    void start();
    void stop();

    std::shared_ptr<platform::AVAudioUnitEffect> effectAU;
    std::shared_ptr<Node> input;

protected:
    BuiltInEffectNode(std::shared_ptr<platform::AVAudioUnitEffect> unit, std::shared_ptr<Node> input);
    // Binds every member to the unit's parameter at its address, then writes the values, both
    // in the order given (declaration order).
    void bind(std::initializer_list<std::pair<Parameter<float>*, AUValue>> members);

private:
    bool isStarted_ = true;
};

// The unit made from the platform's effect description for the subtype.
std::shared_ptr<platform::AVAudioUnitEffect> makeAppleEffect(const char* subType);

class Delay : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef dryWetMixDef{"dryWetMix", "Dry-Wet Mix", 0, 100, {0, 100},
                                                      effectunits::kAudioUnitParameterUnit_Generic,
                                                      AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef timeDef{"time", "Delay time (Seconds)", 1, 1, {0, 2},
                                                 effectunits::kAudioUnitParameterUnit_Seconds,
                                                 AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef feedbackDef{"feedback", "Feedback (%)", 2, 50, {-100, 100},
                                                     effectunits::kAudioUnitParameterUnit_Generic,
                                                     AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef lowPassCutoffDef{"lowPassCutoff", "Low Pass Cutoff Frequency", 3, 15000,
                                                          {10, 22050}, effectunits::kAudioUnitParameterUnit_Hertz,
                                                          AudioUnitParameterOptionsDefault};

    explicit Delay(std::shared_ptr<Node> input, AUValue time = timeDef.defaultValue,
                   AUValue feedback = feedbackDef.defaultValue, AUValue lowPassCutoff = lowPassCutoffDef.defaultValue,
                   AUValue dryWetMix = dryWetMixDef.defaultValue);

    std::shared_ptr<platform::AVAudioUnitDelay> delayAU() const {
        return std::static_pointer_cast<platform::AVAudioUnitDelay>(effectAU);
    }

    Parameter<float> dryWetMix{dryWetMixDef};
    Parameter<float> time{timeDef};
    Parameter<float> feedback{feedbackDef};
    Parameter<float> lowPassCutoff{lowPassCutoffDef};
};

class BandPassFilter : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef centerFrequencyDef{"centerFrequency", "Center Frequency", 0, 5000,
                                                            {20, 22050}, effectunits::kAudioUnitParameterUnit_Hertz,
                                                            AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef bandwidthDef{"bandwidth", "Bandwidth", 1, 600, {100, 12000},
                                                      effectunits::kAudioUnitParameterUnit_Cents,
                                                      AudioUnitParameterOptionsDefault};

    explicit BandPassFilter(std::shared_ptr<Node> input, AUValue centerFrequency = centerFrequencyDef.defaultValue,
                            AUValue bandwidth = bandwidthDef.defaultValue);

    Parameter<float> centerFrequency{centerFrequencyDef};
    Parameter<float> bandwidth{bandwidthDef};
};

class HighPassFilter : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef cutoffFrequencyDef{"cutoffFrequency", "Cutoff Frequency", 0, 6900,
                                                            {10, 22050}, effectunits::kAudioUnitParameterUnit_Hertz,
                                                            AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef resonanceDef{"resonance", "Resonance", 1, 0, {-20, 40},
                                                      effectunits::kAudioUnitParameterUnit_Decibels,
                                                      AudioUnitParameterOptionsDefault};

    explicit HighPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef.defaultValue,
                            AUValue resonance = resonanceDef.defaultValue);

    Parameter<float> cutoffFrequency{cutoffFrequencyDef};
    Parameter<float> resonance{resonanceDef};
};

class HighShelfFilter : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef cutOffFrequencyDef{"cutOffFrequency", "Cut Off Frequency", 0, 10000,
                                                            {10000, 22050}, effectunits::kAudioUnitParameterUnit_Hertz,
                                                            AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef gainDef{"gain", "Gain", 1, 0, {-40, 40},
                                                 effectunits::kAudioUnitParameterUnit_Decibels,
                                                 AudioUnitParameterOptionsDefault};

    explicit HighShelfFilter(std::shared_ptr<Node> input, AUValue cutOffFrequency = cutOffFrequencyDef.defaultValue,
                             AUValue gain = gainDef.defaultValue);

    Parameter<float> cutOffFrequency{cutOffFrequencyDef};
    Parameter<float> gain{gainDef};
};

class LowPassFilter : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef cutoffFrequencyDef{"cutoffFrequency", "Cutoff Frequency", 0, 6900,
                                                            {10, 22050}, effectunits::kAudioUnitParameterUnit_Hertz,
                                                            AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef resonanceDef{"resonance", "Resonance", 1, 0, {-20, 40},
                                                      effectunits::kAudioUnitParameterUnit_Decibels,
                                                      AudioUnitParameterOptionsDefault};

    explicit LowPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef.defaultValue,
                           AUValue resonance = resonanceDef.defaultValue);

    Parameter<float> cutoffFrequency{cutoffFrequencyDef};
    Parameter<float> resonance{resonanceDef};
};

class LowShelfFilter : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef cutoffFrequencyDef{"cutoffFrequency", "Cutoff Frequency", 0, 80, {10, 200},
                                                            effectunits::kAudioUnitParameterUnit_Hertz,
                                                            AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef gainDef{"gain", "Gain", 1, 0, {-40, 40},
                                                 effectunits::kAudioUnitParameterUnit_Decibels,
                                                 AudioUnitParameterOptionsDefault};

    explicit LowShelfFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef.defaultValue,
                            AUValue gain = gainDef.defaultValue);

    Parameter<float> cutoffFrequency{cutoffFrequencyDef};
    Parameter<float> gain{gainDef};
};

class ParametricEQ : public BuiltInEffectNode {
public:
    inline static const NodeParameterDef centerFreqDef{"centerFreq", "Center Freq", 0, 2000, {20, 22050},
                                                       effectunits::kAudioUnitParameterUnit_Hertz,
                                                       AudioUnitParameterOptionsDefault};
    // Hertz, as the unit defines it.
    inline static const NodeParameterDef qDef{"q", "Q", 1, 1, {0.1f, 20}, effectunits::kAudioUnitParameterUnit_Hertz,
                                              AudioUnitParameterOptionsDefault};
    inline static const NodeParameterDef gainDef{"gain", "Gain", 2, 0, {-20, 20},
                                                 effectunits::kAudioUnitParameterUnit_Decibels,
                                                 AudioUnitParameterOptionsDefault};

    explicit ParametricEQ(std::shared_ptr<Node> input, AUValue centerFreq = centerFreqDef.defaultValue,
                          AUValue q = qDef.defaultValue, AUValue gain = gainDef.defaultValue);

    Parameter<float> centerFreq{centerFreqDef};
    Parameter<float> q{qDef};
    Parameter<float> gain{gainDef};
};

}  // namespace tessaly
