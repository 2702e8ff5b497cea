#pragma once
// A two-channel delay with optional ping-pong over the stereo delay kernel ("sdly").
#include <memory>

#include "nodes/KernelNode.h"

namespace tessaly {

class StereoDelay final : public KernelNode<> {
public:
    static const NodeParameterDef& timeDef();
    static const NodeParameterDef& feedbackDef();
    static const NodeParameterDef& dryWetMixDef();
    static const NodeParameterDef& pingPongDef();

    // `dryWetMix` is the dry fraction. `maximumDelayTime` is accepted and not used: the kernel's
    // lines always hold 2 seconds.
    explicit StereoDelay(std::shared_ptr<Node> input, AUValue time = 0, AUValue feedback = 0, AUValue dryWetMix = 0.5f,
                         bool pingPong = false, AUValue maximumDelayTime = 2);

    Parameter<float> time;
    Parameter<float> feedback;
    Parameter<float> dryWetMix;
    Parameter<float> pingPong;
};

}  // namespace tessaly
