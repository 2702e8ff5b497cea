#pragma once
// The transient shaper as an effect node over the "trsh" kernel: boosts or cuts onsets (attack)
// and decays (release), every amount in decibels.
#include <memory>

#include "nodes/KernelNode.h"

namespace tessaly {

class TransientShaper final : public KernelNode<> {
public:
    static const NodeParameterDef& inputAmountDef();
    static const NodeParameterDef& attackAmountDef();
    static const NodeParameterDef& releaseAmountDef();
    static const NodeParameterDef& outputAmountDef();

    explicit TransientShaper(std::shared_ptr<Node> input, AUValue inputAmount = 0, AUValue attackAmount = 0,
                             AUValue releaseAmount = 0, AUValue outputAmount = 0);

    Parameter<float> inputAmount;
    Parameter<float> attackAmount;
    Parameter<float> releaseAmount;
    Parameter<float> outputAmount;
};

}  // namespace tessaly
