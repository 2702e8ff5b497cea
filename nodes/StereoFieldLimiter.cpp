/*
 * Publishes a single parameter, amount, from a one-row table and joins it to the "sflm" kernel;
 * the constructor's value is written after that step and takes the place of the table's default of
 * 1.
 */
#include "nodes/StereoFieldLimiter.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;

constexpr KernelParameterSpec kStereoFieldLimiter[] = {
    {"amount", "Limiting amount", "StereoFieldLimiterParameterAmount", 1, 0, 1, kAudioUnitParameterUnit_Generic},
};

}  // namespace

const NodeParameterDef& StereoFieldLimiter::amountDef() { return nodeParameterDefinition<kStereoFieldLimiter, 0>(); }

StereoFieldLimiter::StereoFieldLimiter(std::shared_ptr<Node> input, AUValue amountValue)
    : KernelNode(KernelUnitForm::effect, "sflm", {std::move(input)}), amount(amountDef()) {
    setupKernelParameters(this, amount);
    amount = amountValue;
}

}  // namespace tessaly
