/*
 * Builds the chorus and flanger effect nodes on one pattern. A definition function per parameter
 * makes its description on the first call and keeps it; the constructor creates the four
 * parameters from these, connects them to the kernel and then assigns the caller's values. The two
 * nodes differ in their kernel code and in their default and range constants, while addresses and
 * flow are the same.
 */
#include "nodes/ModulatedDelayNodes.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;

// The address comes before the value: in the depth calls the literal 1 is the address, and the
// default follows it. The literals 0 to 3 must stay equal to the address enum of
// ModulatedDelayDSP, so change both together.
NodeParameterDef fixed(const char* identifier, const char* name, AUParameterAddress address, AUValue value,
                       AUValue minimum, AUValue maximum, platform::AudioUnitParameterUnit unit) {
    return NodeParameterDef(identifier, name, address, value, {minimum, maximum}, unit,
                            AudioUnitParameterOptionsDefault);
}

}  // namespace

// The local static is built once, on the first call, even when threads race for it. The returned
// reference then stays valid until the program exits.
const NodeParameterDef& Chorus::frequencyDef() {
    static const NodeParameterDef d = fixed("frequency", "Frequency (Hz)", 0, kChorus_DefaultFrequency,
                                            kChorus_MinFrequency, kChorus_MaxFrequency, kAudioUnitParameterUnit_Hertz);
    return d;
}
const NodeParameterDef& Chorus::depthDef() {
    static const NodeParameterDef d = fixed("depth", "Depth 0-1", 1, kChorus_DefaultDepth, kChorus_MinDepth,
                                            kChorus_MaxDepth, kAudioUnitParameterUnit_Generic);
    return d;
}
const NodeParameterDef& Chorus::feedbackDef() {
    static const NodeParameterDef d = fixed("feedback", "Feedback 0-1", 2, kChorus_DefaultFeedback,
                                            kChorus_MinFeedback, kChorus_MaxFeedback, kAudioUnitParameterUnit_Generic);
    return d;
}
const NodeParameterDef& Chorus::dryWetMixDef() {
    static const NodeParameterDef d = fixed("dryWetMix", "Dry Wet Mix 0-1", 3, kChorus_DefaultDryWetMix,
                                            kChorus_MinDryWetMix, kChorus_MaxDryWetMix, kAudioUnitParameterUnit_Generic);
    return d;
}

// The flanger uses addresses 0 to 3 again, because an address counts within one kernel and not
// across nodes.
const NodeParameterDef& Flanger::frequencyDef() {
    static const NodeParameterDef d = fixed("frequency", "Frequency (Hz)", 0, kFlanger_DefaultFrequency,
                                            kFlanger_MinFrequency, kFlanger_MaxFrequency, kAudioUnitParameterUnit_Hertz);
    return d;
}
const NodeParameterDef& Flanger::depthDef() {
    static const NodeParameterDef d = fixed("depth", "Depth 0-1", 1, kFlanger_DefaultDepth, kFlanger_MinDepth,
                                            kFlanger_MaxDepth, kAudioUnitParameterUnit_Generic);
    return d;
}
const NodeParameterDef& Flanger::feedbackDef() {
    static const NodeParameterDef d = fixed("feedback", "Feedback 0-1", 2, kFlanger_DefaultFeedback,
                                            kFlanger_MinFeedback, kFlanger_MaxFeedback, kAudioUnitParameterUnit_Generic);
    return d;
}
const NodeParameterDef& Flanger::dryWetMixDef() {
    static const NodeParameterDef d =
        fixed("dryWetMix", "Dry Wet Mix 0-1", 3, kFlanger_DefaultDryWetMix, kFlanger_MinDryWetMix,
              kFlanger_MaxDryWetMix, kAudioUnitParameterUnit_Generic);
    return d;
}

// The Value suffix keeps the members visible, so a plain name in the body means the parameter
// object. The input pointer has been moved from by then and must not be read in the body.
Chorus::Chorus(std::shared_ptr<Node> input, AUValue frequencyValue, AUValue depthValue, AUValue feedbackValue,
               AUValue dryWetMixValue)
    : KernelNode(KernelUnitForm::effect, "chrs", {std::move(input)}),
      frequency(frequencyDef()),
      depth(depthDef()),
      feedback(feedbackDef()),
      dryWetMix(dryWetMixDef()) {
    setupKernelParameters(this, frequency, depth, feedback, dryWetMix);
    // Values are assigned only after the parameters are connected, an order both constructors
    // keep.
    frequency = frequencyValue;
    depth = depthValue;
    feedback = feedbackValue;
    dryWetMix = dryWetMixValue;
}

Flanger::Flanger(std::shared_ptr<Node> input, AUValue frequencyValue, AUValue depthValue, AUValue feedbackValue,
                 AUValue dryWetMixValue)
    : KernelNode(KernelUnitForm::effect, "flgr", {std::move(input)}),
      frequency(frequencyDef()),
      depth(depthDef()),
      feedback(feedbackDef()),
      dryWetMix(dryWetMixDef()) {
    setupKernelParameters(this, frequency, depth, feedback, dryWetMix);
    frequency = frequencyValue;
    depth = depthValue;
    feedback = feedbackValue;
    dryWetMix = dryWetMixValue;
}

}  // namespace tessaly
