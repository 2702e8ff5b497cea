#pragma once
// The stereo field limiter node over its kernel ("sflm").
#include <memory>

#include "nodes/KernelNode.h"

namespace tessaly {

// Narrows the stereo image: amount 0 leaves it, amount 1 makes both channels the mono mix.
class StereoFieldLimiter final : public KernelNode<> {
public:
    static const NodeParameterDef& amountDef();

    explicit StereoFieldLimiter(std::shared_ptr<Node> input, AUValue amount = amountDef().defaultValue);

    Parameter<float> amount;
};

}  // namespace tessaly
