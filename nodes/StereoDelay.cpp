/*
 * Builds the node's four parameters from one table and starts them at the constructor's values.
 * The getters select rows by index, the member initializers use the getters, and
 * setupKernelParameters() joins the results to the "sdly" kernel before any value is written.
 */
#include "nodes/StereoDelay.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Boolean;
using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Seconds;

// Row order matches the kernel's addresses, 0 for time up to 3 for ping-pong, and the 2-second
// limit on time equals what its delay lines hold.
constexpr KernelParameterSpec kStereoDelay[] = {
    {"time", "Delay time (Seconds)", "StereoDelayParameterTime", 0, 0, 2, kAudioUnitParameterUnit_Seconds},
    {"feedback", "Feedback (%)", "StereoDelayParameterFeedback", 0, 0, 1, kAudioUnitParameterUnit_Generic},
    {"dryWetMix", "Dry-Wet Mix", "StereoDelayParameterDryWetMix", 0.5f, 0, 1, kAudioUnitParameterUnit_Generic},
    {"pingPong", "Ping-Pong Mode", "StereoDelayParameterPingPong", 0, 0, 1, kAudioUnitParameterUnit_Boolean,
     AudioUnitParameterOptionsNoRamp},
};

}  // namespace

const NodeParameterDef& StereoDelay::timeDef() { return nodeParameterDefinition<kStereoDelay, 0>(); }
const NodeParameterDef& StereoDelay::feedbackDef() { return nodeParameterDefinition<kStereoDelay, 1>(); }
const NodeParameterDef& StereoDelay::dryWetMixDef() { return nodeParameterDefinition<kStereoDelay, 2>(); }
const NodeParameterDef& StereoDelay::pingPongDef() { return nodeParameterDefinition<kStereoDelay, 3>(); }

StereoDelay::StereoDelay(std::shared_ptr<Node> input, AUValue timeValue, AUValue feedbackValue,
                         AUValue dryWetMixValue, bool pingPongValue, AUValue /*maximumDelayTime*/)
    : KernelNode(KernelUnitForm::effect, "sdly", {std::move(input)}),
      time(timeDef()),
      feedback(feedbackDef()),
      dryWetMix(dryWetMixDef()),
      pingPong(pingPongDef()) {
    setupKernelParameters(this, time, feedback, dryWetMix, pingPong);
    time = timeValue;
    feedback = feedbackValue;
    dryWetMix = dryWetMixValue;
    // The kernel takes a value above 0.5 as on, so the flag is sent as 1 or 0.
    pingPong = pingPongValue ? 1.0f : 0.0f;
}

}  // namespace tessaly
