/*
 * Builds a dry/wet mixer, several reverbs, a variable delay and a convolution node, each on a
 * kernel chosen by a four-letter code. Constant tables describe the parameters, and the definition
 * functions pick rows from them by index. A constructor creates its parameters from those
 * definitions, registers them through setupKernelParameters, hands settings that are not
 * parameters straight to the kernel, and then assigns the caller's starting values. Convolution
 * has no parameters: it loads an impulse response and starts itself.
 */
#include "nodes/ReverbDelayNodes.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/Log.h"
#include "nodes/AudioFileSamples.h"
#include "engine/Settings.h"
#include "kernels/signal/CombFilterReverbDSP.h"
#include "kernels/signal/ConvolutionDSP.h"
#include "kernels/signal/FlatFrequencyResponseReverbDSP.h"
#include "kernels/NodeProtocols.h"
#include "kernels/signal/VariableDelayDSP.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
using platform::kAudioUnitParameterUnit_Percent;
using platform::kAudioUnitParameterUnit_Seconds;

// The three numbers in a row are the starting value, the lower bound and the upper bound. A row's
// position is the index used by the matching definition function below, so rows and indices must
// change together.
constexpr KernelParameterSpec kDryWetMixer[] = {
    {"balance", "Balance", "DryWetMixerParameterBalance", 0.5f, 0, 1, kAudioUnitParameterUnit_Generic},
};

constexpr KernelParameterSpec kCostelloReverb[] = {
    {"feedback", "Feedback", "CostelloReverbParameterFeedback", 0.6f, 0, 1, kAudioUnitParameterUnit_Percent},
    {"cutoffFrequency", "Cutoff Frequency", "CostelloReverbParameterCutoffFrequency", 4000, 12, 20000,
     kAudioUnitParameterUnit_Hertz},
};

// Units differ between rows: the predelay counts milliseconds (60 within 10 to 100) while the
// release times count seconds. The last row starts at 1, which its label defines as all wet.
constexpr KernelParameterSpec kZitaReverb[] = {
    {"predelay", "Delay in ms before reverberation begins.", "ZitaReverbParameterPredelay", 60, 10, 100,
     kAudioUnitParameterUnit_Generic},
    {"crossoverFrequency", "Crossover frequency separating low and middle frequencies (Hz).",
     "ZitaReverbParameterCrossoverFrequency", 200, 50, 1000, kAudioUnitParameterUnit_Hertz},
    {"lowReleaseTime", "Time (in seconds) to decay 60db in low-frequency band.", "ZitaReverbParameterLowReleaseTime",
     3, 1, 8, kAudioUnitParameterUnit_Seconds},
    {"midReleaseTime", "Time (in seconds) to decay 60db in mid-frequency band.", "ZitaReverbParameterMidReleaseTime",
     2, 1, 8, kAudioUnitParameterUnit_Seconds},
    {"dampingFrequency", "Frequency (Hz) at which the high-frequency T60 is half the middle-band's T60.",
     "ZitaReverbParameterDampingFrequency", 6000, 1500, 47040, kAudioUnitParameterUnit_Hertz},
    {"equalizerFrequency1", "Center frequency of second-order Regalia Mitra peaking equalizer section 1.",
     "ZitaReverbParameterEqualizerFrequency1", 315, 40, 2500, kAudioUnitParameterUnit_Hertz},
    {"equalizerLevel1", "Peak level in dB of second-order Regalia-Mitra peaking equalizer section 1",
     "ZitaReverbParameterEqualizerLevel1", 0, -15, 15, kAudioUnitParameterUnit_Generic},
    {"equalizerFrequency2", "Center frequency of second-order Regalia Mitra peaking equalizer section 2.",
     "ZitaReverbParameterEqualizerFrequency2", 1500, 160, 1000, kAudioUnitParameterUnit_Hertz},
    {"equalizerLevel2", "Peak level in dB of second-order Regalia-Mitra peaking equalizer section 2",
     "ZitaReverbParameterEqualizerLevel2", 0, -15, 15, kAudioUnitParameterUnit_Generic},
    {"dryWetMix", "0 = all dry, 1 = all wet", "ZitaReverbParameterDryWetMix", 1, 0, 1,
     kAudioUnitParameterUnit_Percent},
};

constexpr KernelParameterSpec kCombFilterReverb[] = {
    {"reverbDuration", "Reverb Duration (Seconds)", "CombFilterReverbParameterReverbDuration", 1, 0, 10,
     kAudioUnitParameterUnit_Seconds},
};

// Kept apart from the comb filter's table although the parameter has the same identifier and
// range, because the starting value differs: 0.5 s here, 1 s there.
constexpr KernelParameterSpec kFlatFrequencyResponseReverb[] = {
    {"reverbDuration", "Reverb Duration (Seconds)", "FlatFrequencyResponseReverbParameterReverbDuration", 0.5f, 0, 10,
     kAudioUnitParameterUnit_Seconds},
};

// The 10 s upper bound is a constant and does not follow the maximum time given to the
// constructor: a node made with a maximum of 5 still advertises times up to 10.
constexpr KernelParameterSpec kVariableDelay[] = {
    {"time", "Delay time (Seconds)", "VariableDelayParameterTime", 0, 0, 10, kAudioUnitParameterUnit_Seconds},
    {"feedback", "Feedback (%)", "VariableDelayParameterFeedback", 0, 0, 1, kAudioUnitParameterUnit_Generic},
};

}  // namespace

const NodeParameterDef& DryWetMixer::balanceDef() { return nodeParameterDefinition<kDryWetMixer, 0>(); }

// The inputs are passed dry first, wet second. The argument is called balanceValue because one
// named balance would hide the member, and the assignment in the body would then miss the
// parameter.
DryWetMixer::DryWetMixer(std::shared_ptr<Node> dry, std::shared_ptr<Node> wet, AUValue balanceValue)
    : KernelNode(KernelUnitForm::mixer, "dwmx", {std::move(dry), std::move(wet)}), balance(balanceDef()) {
    // Registration comes before the assignment, an order the constructors below keep too.
    setupKernelParameters(this, balance);
    balance = balanceValue;
}

const NodeParameterDef& CostelloReverb::feedbackDef() { return nodeParameterDefinition<kCostelloReverb, 0>(); }
const NodeParameterDef& CostelloReverb::cutoffFrequencyDef() { return nodeParameterDefinition<kCostelloReverb, 1>(); }

CostelloReverb::CostelloReverb(std::shared_ptr<Node> input, AUValue feedbackValue, AUValue cutoffValue)
    : KernelNode(KernelUnitForm::effect, "rvsc", {std::move(input)}),
      feedback(feedbackDef()),
      cutoffFrequency(cutoffFrequencyDef()) {
    // Parameters are listed in the order of their table rows: feedback is row 0, the cutoff row 1.
    setupKernelParameters(this, feedback, cutoffFrequency);
    feedback = feedbackValue;
    cutoffFrequency = cutoffValue;
}

// Indices 0 to 9 follow the table's rows. A row inserted before lowReleaseTime, for example, would
// become index 2, and lowReleaseTimeDef() would return the new row until every later index was
// raised by one.
const NodeParameterDef& ZitaReverb::predelayDef() { return nodeParameterDefinition<kZitaReverb, 0>(); }
const NodeParameterDef& ZitaReverb::crossoverFrequencyDef() { return nodeParameterDefinition<kZitaReverb, 1>(); }
const NodeParameterDef& ZitaReverb::lowReleaseTimeDef() { return nodeParameterDefinition<kZitaReverb, 2>(); }
const NodeParameterDef& ZitaReverb::midReleaseTimeDef() { return nodeParameterDefinition<kZitaReverb, 3>(); }
const NodeParameterDef& ZitaReverb::dampingFrequencyDef() { return nodeParameterDefinition<kZitaReverb, 4>(); }
const NodeParameterDef& ZitaReverb::equalizerFrequency1Def() { return nodeParameterDefinition<kZitaReverb, 5>(); }
const NodeParameterDef& ZitaReverb::equalizerLevel1Def() { return nodeParameterDefinition<kZitaReverb, 6>(); }
const NodeParameterDef& ZitaReverb::equalizerFrequency2Def() { return nodeParameterDefinition<kZitaReverb, 7>(); }
const NodeParameterDef& ZitaReverb::equalizerLevel2Def() { return nodeParameterDefinition<kZitaReverb, 8>(); }
const NodeParameterDef& ZitaReverb::dryWetMixDef() { return nodeParameterDefinition<kZitaReverb, 9>(); }

// All ten values have the same type, so two swapped arguments still compile. Their order is that
// of the table rows; a new parameter needs a row, a definition function, a member, a place in the
// setup call and an assignment.
ZitaReverb::ZitaReverb(std::shared_ptr<Node> input, AUValue predelayValue, AUValue crossoverValue,
                       AUValue lowReleaseValue, AUValue midReleaseValue, AUValue dampingValue, AUValue eqFrequency1,
                       AUValue eqLevel1, AUValue eqFrequency2, AUValue eqLevel2, AUValue dryWetMixValue)
    : KernelNode(KernelUnitForm::effect, "zita", {std::move(input)}),
      predelay(predelayDef()),
      crossoverFrequency(crossoverFrequencyDef()),
      lowReleaseTime(lowReleaseTimeDef()),
      midReleaseTime(midReleaseTimeDef()),
      dampingFrequency(dampingFrequencyDef()),
      equalizerFrequency1(equalizerFrequency1Def()),
      equalizerLevel1(equalizerLevel1Def()),
      equalizerFrequency2(equalizerFrequency2Def()),
      equalizerLevel2(equalizerLevel2Def()),
      dryWetMix(dryWetMixDef()) {
    setupKernelParameters(this, predelay, crossoverFrequency, lowReleaseTime, midReleaseTime, dampingFrequency,
                          equalizerFrequency1, equalizerLevel1, equalizerFrequency2, equalizerLevel2, dryWetMix);
    // From here the caller's values replace the starting values of the table.
    predelay = predelayValue;
    crossoverFrequency = crossoverValue;
    lowReleaseTime = lowReleaseValue;
    midReleaseTime = midReleaseValue;
    dampingFrequency = dampingValue;
    equalizerFrequency1 = eqFrequency1;
    equalizerLevel1 = eqLevel1;
    equalizerFrequency2 = eqFrequency2;
    equalizerLevel2 = eqLevel2;
    dryWetMix = dryWetMixValue;
}

ChowningReverb::ChowningReverb(std::shared_ptr<Node> input)
    : KernelNode(KernelUnitForm::effect, "jcrv", {std::move(input)}) {
    // There are no parameters to list, but the setup call is still made for the node itself.
    setupKernelParameters(this);
}

const NodeParameterDef& CombFilterReverb::reverbDurationDef() {
    return nodeParameterDefinition<kCombFilterReverb, 0>();
}

// The loop duration is not a parameter: it has no table row and is not stored in a member here, so
// it cannot be automated or ramped as the reverb duration can.
CombFilterReverb::CombFilterReverb(std::shared_ptr<Node> input, AUValue reverbDurationValue, AUValue loopDuration)
    : KernelNode(KernelUnitForm::effect, "comb", {std::move(input)}), reverbDuration(reverbDurationDef()) {
    setupKernelParameters(this, reverbDuration);
    // Goes directly to the kernel behind the unit, ahead of the first reverb duration.
    tyCombFilterReverbSetLoopDuration(au(*this).dsp(), loopDuration);
    reverbDuration = reverbDurationValue;
}

const NodeParameterDef& FlatFrequencyResponseReverb::reverbDurationDef() {
    return nodeParameterDefinition<kFlatFrequencyResponseReverb, 0>();
}

// Follows the same steps as CombFilterReverb, but the loop duration must go through this kernel's
// own setter.
FlatFrequencyResponseReverb::FlatFrequencyResponseReverb(std::shared_ptr<Node> input, AUValue reverbDurationValue,
                                                         AUValue loopDuration)
    : KernelNode(KernelUnitForm::effect, "alps", {std::move(input)}), reverbDuration(reverbDurationDef()) {
    setupKernelParameters(this, reverbDuration);
    tyFlatFrequencyResponseSetLoopDuration(au(*this).dsp(), loopDuration);
    reverbDuration = reverbDurationValue;
}

const NodeParameterDef& VariableDelay::timeDef() { return nodeParameterDefinition<kVariableDelay, 0>(); }
const NodeParameterDef& VariableDelay::feedbackDef() { return nodeParameterDefinition<kVariableDelay, 1>(); }

VariableDelay::VariableDelay(std::shared_ptr<Node> input, AUValue timeValue, AUValue feedbackValue,
                             AUValue maximumTime)
    : KernelNode(KernelUnitForm::effect, "vdla", {std::move(input)}), time(timeDef()), feedback(feedbackDef()) {
    setupKernelParameters(this, time, feedback);
    // The kernel learns its maximum before the first delay time is assigned; keep this order,
    // since the time is meant to lie within that maximum.
    tyVariableDelaySetMaximumTime(au(*this).dsp(), maximumTime);
    time = timeValue;
    feedback = feedbackValue;
}

// Zero and negative partition lengths are refused like oversized ones: 2147483647 is the largest
// accepted, and 2147483648 is logged instead. The check makes the narrowing to int lossless. The
// member keeps the requested number even when it was refused, so it does not tell what the kernel
// uses.
Convolution::Convolution(std::shared_ptr<Node> input, platform::URL impulseResponseFileURL, int64_t partitionLength)
    : KernelNode(KernelUnitForm::effect, "conv", {std::move(input)}),
      url_(std::move(impulseResponseFileURL)),
      partitionLength_(partitionLength) {
    setupKernelParameters(this);
    // A length beyond 32 bits is refused and the kernel keeps its own.
    if (partitionLength_ > 0 && partitionLength_ <= std::numeric_limits<int32_t>::max())
        tyConvolutionSetPartitionLength(au(*this).dsp(), int(partitionLength_));
    else
        Log("Partition length out of range:", partitionLength_, LogLocation{__FILE__, "init", __LINE__});
    // The impulse response is handed over before the node starts, so it does not begin running
    // ahead of its table.
    readAudioFile();
    // Convolution starts itself; the other constructors here leave that call out.
    start();
}

// When no samples come back, no table is set and the method returns normally, so the constructor
// still goes on to start the node.
void Convolution::readAudioFile() {
    // The line number is fixed where this object is built, so messages from the reader point here
    // and not to the place inside it that failed.
    const LogLocation where{__FILE__, "readAudioFile()", __LINE__};
    const auto samples = readMonoSamplesAtEngineRate(url_, where, "Impulse response too long:");
    // The samples are held by a local variable, so the pointer must not be relied on after this
    // method returns. The last argument is table index 0, the one table this node fills.
    if (samples) au(*this).setWavetable(samples->data(), samples->size(), 0);
}

}  // namespace tessaly
