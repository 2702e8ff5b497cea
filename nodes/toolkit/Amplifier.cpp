/*
 * Declares the two gain parameters and connects them to the kernel; the constructor gives both
 * sides the same starting gain.
 */
#include "nodes/toolkit/Amplifier.h"

namespace corvo {

namespace {

using tessaly::KernelParameterSpec;

// The range starts at 0, which leaves out negative gains that would invert polarity, and has no
// practical upper limit.
constexpr KernelParameterSpec kAmplifier[] = {
    {"leftGain", "Left Gain", "AmplifierParameterLeftGain", 1, 0, FLT_MAX, platform::kAudioUnitParameterUnit_LinearGain},
    {"rightGain", "Right Gain", "AmplifierParameterRightGain", 1, 0, FLT_MAX,
     platform::kAudioUnitParameterUnit_LinearGain},
};

}  // namespace

const tessaly::NodeParameterDef& Amplifier::leftGainDef() { return tessaly::nodeParameterDefinition<kAmplifier, 0>(); }
const tessaly::NodeParameterDef& Amplifier::rightGainDef() { return tessaly::nodeParameterDefinition<kAmplifier, 1>(); }

Amplifier::Amplifier(std::shared_ptr<tessaly::Node> input, AUValue gain)
    : KernelNode(tessaly::KernelUnitForm::effect, "ampr", {std::move(input)}),
      leftGain(leftGainDef()),
      rightGain(rightGainDef()) {
    // Connected first, so that the two assignments below go through parameters already tied to the
    // node.
    setupKernelParameters(this, leftGain, rightGain);
    leftGain = gain;
    rightGain = gain;
}

}  // namespace corvo
