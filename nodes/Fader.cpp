/*
 * Describes the fader kernel's four parameters and builds the node that exposes them. The
 * constructor ties the members to the kernel, then writes one gain to both channels and turns both
 * switches off.
 */
#include "nodes/Fader.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Boolean;
using platform::kAudioUnitParameterUnit_LinearGain;

// Gains are linear factors: 1 leaves the level alone, 0 silences, and FLT_MAX sets practically no
// upper limit. The switches are numbers from 0 to 1.
constexpr KernelParameterSpec kFader[] = {
    {"leftGain", "Left Gain", "FaderParameterLeftGain", 1, 0, FLT_MAX, kAudioUnitParameterUnit_LinearGain},
    {"rightGain", "Right Gain", "FaderParameterRightGain", 1, 0, FLT_MAX, kAudioUnitParameterUnit_LinearGain},
    {"flipStereo", "Flip Stereo", "FaderParameterFlipStereo", 0, 0, 1, kAudioUnitParameterUnit_Boolean},
    {"mixToMono", "Mix To Mono", "FaderParameterMixToMono", 0, 0, 1, kAudioUnitParameterUnit_Boolean},
};

}  // namespace

const NodeParameterDef& Fader::leftGainDef() { return nodeParameterDefinition<kFader, 0>(); }
const NodeParameterDef& Fader::rightGainDef() { return nodeParameterDefinition<kFader, 1>(); }
const NodeParameterDef& Fader::flipStereoDef() { return nodeParameterDefinition<kFader, 2>(); }
const NodeParameterDef& Fader::mixToMonoDef() { return nodeParameterDefinition<kFader, 3>(); }

Fader::Fader(std::shared_ptr<Node> input, AUValue gain)
    : KernelNode(KernelUnitForm::effect, "fder", {std::move(input)}),
      leftGain(leftGainDef()),
      rightGain(rightGainDef()),
      flipStereo(flipStereoDef()),
      mixToMono(mixToMonoDef()) {
    setupKernelParameters(this, leftGain, rightGain, flipStereo, mixToMono);
    // The argument is called gain, so it hides no member and this-> isn't needed.
    leftGain = gain;
    rightGain = gain;
    flipStereo = false;
    mixToMono = false;
}

}  // namespace tessaly
