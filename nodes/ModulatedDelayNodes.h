#pragma once
// The chorus and the flanger as effect nodes over the "chrs" and "flgr" kernels. Their parameters
// sit at fixed addresses (0 frequency, 1 depth, 2 feedback, 3 wet fraction); the kernels register
// no names.
#include <memory>

#include "nodes/KernelNode.h"
#include "sampler/ModulatedDelay.h"

namespace tessaly {

class Chorus final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& depthDef();
    static const NodeParameterDef& feedbackDef();
    static const NodeParameterDef& dryWetMixDef();

    // `dryWetMix` is the wet fraction: 1 gives the delayed signal only.
    explicit Chorus(std::shared_ptr<Node> input, AUValue frequency = kChorus_DefaultFrequency,
                    AUValue depth = kChorus_DefaultDepth, AUValue feedback = kChorus_DefaultFeedback,
                    AUValue dryWetMix = kChorus_DefaultDryWetMix);

    Parameter<float> frequency;
    Parameter<float> depth;
    Parameter<float> feedback;
    Parameter<float> dryWetMix;
};

class Flanger final : public KernelNode<> {
public:
    static const NodeParameterDef& frequencyDef();
    static const NodeParameterDef& depthDef();
    static const NodeParameterDef& feedbackDef();
    static const NodeParameterDef& dryWetMixDef();

    explicit Flanger(std::shared_ptr<Node> input, AUValue frequency = kFlanger_DefaultFrequency,
                     AUValue depth = kFlanger_DefaultDepth, AUValue feedback = kFlanger_DefaultFeedback,
                     AUValue dryWetMix = kFlanger_DefaultDryWetMix);

    Parameter<float> frequency;
    Parameter<float> depth;
    Parameter<float> feedback;
    Parameter<float> dryWetMix;
};

}  // namespace tessaly
