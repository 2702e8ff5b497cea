#pragma once
// Nodes over the platform's built-in effect units. Each binds its parameter members to the
// parameters the unit publishes at fixed addresses; none has signal processing of its own.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Node.h"
#include "engine/NodeParameter.h"
#include "platform/effects/EffectUnitNodes.h"

namespace tessaly {

// A node's definition of a parameter its unit publishes: the identifier is the node's member name;
// name, address, default, range, unit and flags are the unit's own row, so no value is spelled twice.
NodeParameterDef unitParameterDef(std::string identifier, const platform::EffectParameterSpec& row);
// The same with another unit of measure (a node that documents the value differently).
NodeParameterDef unitParameterDef(std::string identifier, const platform::EffectParameterSpec& row,
                                  platform::AudioUnitParameterUnit unit);
template <typename UnitDSP>
NodeParameterDef unitParameterDef(std::string identifier, uint64_t address) {
    return unitParameterDef(std::move(identifier), platform::parameterRow(UnitDSP::kParameters, address));
}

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
    using Unit = platform::DelayDSP;
    inline static const NodeParameterDef dryWetMixDef = unitParameterDef<Unit>("dryWetMix", Unit::wetDryMix);
    inline static const NodeParameterDef timeDef = unitParameterDef<Unit>("time", Unit::delayTime);
    inline static const NodeParameterDef feedbackDef = unitParameterDef<Unit>("feedback", Unit::feedback);
    inline static const NodeParameterDef lowPassCutoffDef =
        unitParameterDef<Unit>("lowPassCutoff", Unit::lowPassCutoff);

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
    using Unit = platform::BandPassFilterDSP;
    inline static const NodeParameterDef centerFrequencyDef =
        unitParameterDef<Unit>("centerFrequency", Unit::centerFrequency);
    inline static const NodeParameterDef bandwidthDef = unitParameterDef<Unit>("bandwidth", Unit::bandwidth);

    explicit BandPassFilter(std::shared_ptr<Node> input, AUValue centerFrequency = centerFrequencyDef.defaultValue,
                            AUValue bandwidth = bandwidthDef.defaultValue);

    Parameter<float> centerFrequency{centerFrequencyDef};
    Parameter<float> bandwidth{bandwidthDef};
};

class HighPassFilter : public BuiltInEffectNode {
public:
    using Unit = platform::HighPassFilterDSP;
    inline static const NodeParameterDef cutoffFrequencyDef =
        unitParameterDef<Unit>("cutoffFrequency", Unit::cutoffFrequency);
    inline static const NodeParameterDef resonanceDef = unitParameterDef<Unit>("resonance", Unit::resonance);

    explicit HighPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef.defaultValue,
                            AUValue resonance = resonanceDef.defaultValue);

    Parameter<float> cutoffFrequency{cutoffFrequencyDef};
    Parameter<float> resonance{resonanceDef};
};

class HighShelfFilter : public BuiltInEffectNode {
public:
    using Unit = platform::HighShelfFilterDSP;
    inline static const NodeParameterDef cutOffFrequencyDef =
        unitParameterDef<Unit>("cutOffFrequency", Unit::cutOffFrequency);
    inline static const NodeParameterDef gainDef = unitParameterDef<Unit>("gain", Unit::gain);

    explicit HighShelfFilter(std::shared_ptr<Node> input, AUValue cutOffFrequency = cutOffFrequencyDef.defaultValue,
                             AUValue gain = gainDef.defaultValue);

    Parameter<float> cutOffFrequency{cutOffFrequencyDef};
    Parameter<float> gain{gainDef};
};

class LowPassFilter : public BuiltInEffectNode {
public:
    using Unit = platform::LowPassFilterDSP;
    inline static const NodeParameterDef cutoffFrequencyDef =
        unitParameterDef<Unit>("cutoffFrequency", Unit::cutoffFrequency);
    inline static const NodeParameterDef resonanceDef = unitParameterDef<Unit>("resonance", Unit::resonance);

    explicit LowPassFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef.defaultValue,
                           AUValue resonance = resonanceDef.defaultValue);

    Parameter<float> cutoffFrequency{cutoffFrequencyDef};
    Parameter<float> resonance{resonanceDef};
};

class LowShelfFilter : public BuiltInEffectNode {
public:
    using Unit = platform::LowShelfFilterDSP;
    inline static const NodeParameterDef cutoffFrequencyDef =
        unitParameterDef<Unit>("cutoffFrequency", Unit::cutoffFrequency);
    inline static const NodeParameterDef gainDef = unitParameterDef<Unit>("gain", Unit::gain);

    explicit LowShelfFilter(std::shared_ptr<Node> input, AUValue cutoffFrequency = cutoffFrequencyDef.defaultValue,
                            AUValue gain = gainDef.defaultValue);

    Parameter<float> cutoffFrequency{cutoffFrequencyDef};
    Parameter<float> gain{gainDef};
};

class ParametricEQ : public BuiltInEffectNode {
public:
    using Unit = platform::ParametricEQDSP;
    inline static const NodeParameterDef centerFreqDef = unitParameterDef<Unit>("centerFreq", Unit::centerFreq);
    inline static const NodeParameterDef qDef = unitParameterDef<Unit>("q", Unit::q);
    inline static const NodeParameterDef gainDef = unitParameterDef<Unit>("gain", Unit::gain);

    explicit ParametricEQ(std::shared_ptr<Node> input, AUValue centerFreq = centerFreqDef.defaultValue,
                          AUValue q = qDef.defaultValue, AUValue gain = gainDef.defaultValue);

    Parameter<float> centerFreq{centerFreqDef};
    Parameter<float> q{qDef};
    Parameter<float> gain{gainDef};
};

}  // namespace tessaly
