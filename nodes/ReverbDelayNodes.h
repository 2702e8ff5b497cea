#pragma once
// Nodes over the reverb, delay, convolution and dry/wet kernels.
#include <cstdint>
#include <memory>

#include "nodes/KernelNode.h"
#include "platform/foundation/FileManager.h"

namespace tessaly {

// Mixes two inputs: balance 0 gives the dry input, 1 the wet one.
class DryWetMixer final : public KernelNode<> {
public:
    static const NodeParameterDef& balanceDef();

    DryWetMixer(std::shared_ptr<Node> dry, std::shared_ptr<Node> wet, AUValue balance = 0.5f);

    Parameter<float> balance;
};

class CostelloReverb final : public KernelNode<> {
public:
    static const NodeParameterDef& feedbackDef();
    static const NodeParameterDef& cutoffFrequencyDef();

    explicit CostelloReverb(std::shared_ptr<Node> input, AUValue feedback = 0.6f, AUValue cutoffFrequency = 4000);

    Parameter<float> feedback;
    Parameter<float> cutoffFrequency;
};

class ZitaReverb final : public KernelNode<> {
public:
    static const NodeParameterDef& predelayDef();
    static const NodeParameterDef& crossoverFrequencyDef();
    static const NodeParameterDef& lowReleaseTimeDef();
    static const NodeParameterDef& midReleaseTimeDef();
    static const NodeParameterDef& dampingFrequencyDef();
    static const NodeParameterDef& equalizerFrequency1Def();
    static const NodeParameterDef& equalizerLevel1Def();
    // Its default (1500) lies above its range (160 ... 1000): a node made with it holds 1000.
    static const NodeParameterDef& equalizerFrequency2Def();
    static const NodeParameterDef& equalizerLevel2Def();
    static const NodeParameterDef& dryWetMixDef();

    explicit ZitaReverb(std::shared_ptr<Node> input, AUValue predelay = 60, AUValue crossoverFrequency = 200,
                        AUValue lowReleaseTime = 3, AUValue midReleaseTime = 2, AUValue dampingFrequency = 6000,
                        AUValue equalizerFrequency1 = 315, AUValue equalizerLevel1 = 0,
                        AUValue equalizerFrequency2 = 1500, AUValue equalizerLevel2 = 0, AUValue dryWetMix = 1);

    Parameter<float> predelay;
    Parameter<float> crossoverFrequency;
    Parameter<float> lowReleaseTime;
    Parameter<float> midReleaseTime;
    Parameter<float> dampingFrequency;
    Parameter<float> equalizerFrequency1;
    Parameter<float> equalizerLevel1;
    Parameter<float> equalizerFrequency2;
    Parameter<float> equalizerLevel2;
    Parameter<float> dryWetMix;
};

class ChowningReverb final : public KernelNode<> {
public:
    explicit ChowningReverb(std::shared_ptr<Node> input);
};

// The loop duration is not a parameter: it is given to the kernel at creation only.
class CombFilterReverb final : public KernelNode<> {
public:
    static const NodeParameterDef& reverbDurationDef();

    explicit CombFilterReverb(std::shared_ptr<Node> input, AUValue reverbDuration = 1, AUValue loopDuration = 0.1f);

    Parameter<float> reverbDuration;
};

class FlatFrequencyResponseReverb final : public KernelNode<> {
public:
    static const NodeParameterDef& reverbDurationDef();

    explicit FlatFrequencyResponseReverb(std::shared_ptr<Node> input, AUValue reverbDuration = 0.5f,
                                         AUValue loopDuration = 0.1f);

    Parameter<float> reverbDuration;
};

// `maximumTime` sizes the kernel's line; longer times within the parameter's range are limited to it.
class VariableDelay final : public KernelNode<> {
public:
    static const NodeParameterDef& timeDef();
    static const NodeParameterDef& feedbackDef();

    explicit VariableDelay(std::shared_ptr<Node> input, AUValue time = 0, AUValue feedback = 0,
                           AUValue maximumTime = 5);

    Parameter<float> time;
    Parameter<float> feedback;
};

// Convolves its input with an impulse response: the file given, read as mono at the engine's rate. A file
// that cannot be read is logged and leaves the kernel without an impulse response.
class Convolution final : public KernelNode<> {
public:
    Convolution(std::shared_ptr<Node> input, platform::URL impulseResponseFileURL, int64_t partitionLength = 2048);

    const platform::URL& impulseResponseFileURL() const { return url_; }
    int64_t partitionLength() const { return partitionLength_; }

private:
    void readAudioFile();

    platform::URL url_;
    int64_t partitionLength_;
};

}  // namespace tessaly
