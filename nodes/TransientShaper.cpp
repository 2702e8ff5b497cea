/*
 * Describes the four decibel parameters and connects them to the effect unit. The constructor
 * passes the input to the base node, builds each parameter from its table row, sets them up with
 * the node and then assigns the starting values.
 */
#include "nodes/TransientShaper.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Decibels;

// Rows follow the order of the kernel's address enum, input 0 to output 3. The kernel turns input
// and output into factors by 10^(dB/20), so -60 is 0.001 and 30 about 31.6; attack and release
// instead scale an envelope.
constexpr KernelParameterSpec kTransientShaper[] = {
    {"inputAmount", "Input", "TransientShaperParameterInputAmount", 0, -60, 30, kAudioUnitParameterUnit_Decibels},
    {"attackAmount", "Attack", "TransientShaperParameterAttackAmount", 0, -40, 40, kAudioUnitParameterUnit_Decibels},
    {"releaseAmount", "Release", "TransientShaperParameterReleaseAmount", 0, -40, 40, kAudioUnitParameterUnit_Decibels},
    {"outputAmount", "Output", "TransientShaperParameterOutputAmount", 0, -60, 30, kAudioUnitParameterUnit_Decibels},
};

}  // namespace

const NodeParameterDef& TransientShaper::inputAmountDef() { return nodeParameterDefinition<kTransientShaper, 0>(); }
const NodeParameterDef& TransientShaper::attackAmountDef() { return nodeParameterDefinition<kTransientShaper, 1>(); }
const NodeParameterDef& TransientShaper::releaseAmountDef() { return nodeParameterDefinition<kTransientShaper, 2>(); }
const NodeParameterDef& TransientShaper::outputAmountDef() { return nodeParameterDefinition<kTransientShaper, 3>(); }

TransientShaper::TransientShaper(std::shared_ptr<Node> input, AUValue inputValue, AUValue attackValue,
                                 AUValue releaseValue, AUValue outputValue)
    : KernelNode(KernelUnitForm::effect, "trsh", {std::move(input)}),
      inputAmount(inputAmountDef()),
      attackAmount(attackAmountDef()),
      releaseAmount(releaseAmountDef()),
      outputAmount(outputAmountDef()) {
    // The parameters have to be connected before the values below are assigned through them.
    setupKernelParameters(this, inputAmount, attackAmount, releaseAmount, outputAmount);
    inputAmount = inputValue;
    attackAmount = attackValue;
    releaseAmount = releaseValue;
    outputAmount = outputValue;
}

}  // namespace tessaly
