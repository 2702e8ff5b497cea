/*
 * Describes the parameters of five effect kernels in constant tables and builds the nodes over
 * them, along with a balancer that has none. Each table row is turned into a definition by a
 * static function that picks it by index, and the node's parameter member is created from that
 * definition. A constructor then ties its members to the kernel with setupKernelParameters and
 * afterwards assigns the values it was given. The definitions also supply the constructors'
 * default arguments, so the tables decide what a node built from its input alone is set to.
 */
#include "nodes/DynamicsNodes.h"

namespace tessaly {

namespace {

using platform::kAudioUnitParameterUnit_Generic;
using platform::kAudioUnitParameterUnit_Hertz;
using platform::kAudioUnitParameterUnit_Seconds;

// The three numbers in a row are the default, the minimum and the maximum. Rows are picked by
// position in the functions below, so moving or inserting one means changing the indices there.
// The default ratio of 1 does not compress; it takes a value above 1 to do so.
constexpr KernelParameterSpec kDynamicRangeCompressor[] = {
    {"ratio", "Ratio to compress with, a value > 1 will compress", "DynamicRangeCompressorParameterRatio", 1, 0.01, 100,
     kAudioUnitParameterUnit_Hertz},
    {"threshold", "Threshold (in dB) 0 = max", "DynamicRangeCompressorParameterThreshold", 0, -100, 0,
     kAudioUnitParameterUnit_Generic},
    {"attackDuration", "Attack duration", "DynamicRangeCompressorParameterAttackDuration", 0.1, 0, 1,
     kAudioUnitParameterUnit_Seconds},
    {"releaseDuration", "Release duration", "DynamicRangeCompressorParameterReleaseDuration", 0.1, 0, 1,
     kAudioUnitParameterUnit_Seconds},
};

constexpr KernelParameterSpec kPanner[] = {
    {"pan", "Panning. A value of -1 is hard left, and a value of 1 is hard right, and 0 is center.",
     "PannerParameterPan", 0, -1, 1, kAudioUnitParameterUnit_Generic},
};

// The default of 1 is also the top of the range, so a new value can lower the limit but not raise
// it.
constexpr KernelParameterSpec kClipper[] = {
    {"limit", "Threshold", "ClipperParameterLimit", 1, 0, 1, kAudioUnitParameterUnit_Generic},
};

// The default gains cancel out: 2 before the shaping times 0.5 after it is 1. Both shape
// parameters start at 0, the middle of their range.
constexpr KernelParameterSpec kTanhDistortion[] = {
    {"pregain", "Pregain", "TanhDistortionParameterPregain", 2, 0, 10, kAudioUnitParameterUnit_Generic},
    {"postgain", "Postgain", "TanhDistortionParameterPostgain", 0.5, 0, 10, kAudioUnitParameterUnit_Generic},
    {"positiveShapeParameter", "Positive Shape Parameter", "TanhDistortionParameterPositiveShapeParameter", 0, -10, 10,
     kAudioUnitParameterUnit_Generic},
    {"negativeShapeParameter", "Negative Shape Parameter", "TanhDistortionParameterNegativeShapeParameter", 0, -10, 10,
     kAudioUnitParameterUnit_Generic},
};

// The two rows differ in unit: the first is a plain number of bits, the second a rate in hertz
// that defaults to half of its maximum.
constexpr KernelParameterSpec kBitCrusher[] = {
    {"bitDepth", "Bit Depth", "BitCrusherParameterBitDepth", 8, 1, 24, kAudioUnitParameterUnit_Generic},
    {"sampleRate", "Sample Rate (Hz)", "BitCrusherParameterSampleRate", 10000, 0, 20000, kAudioUnitParameterUnit_Hertz},
};

}  // namespace

// The index is the row in kDynamicRangeCompressor: 0 ratio, 1 threshold, 2 attack, 3 release. A
// wrong index would still compile and give the parameter another one's range and default.
const NodeParameterDef& DynamicRangeCompressor::ratioDef() {
    return nodeParameterDefinition<kDynamicRangeCompressor, 0>();
}
const NodeParameterDef& DynamicRangeCompressor::thresholdDef() {
    return nodeParameterDefinition<kDynamicRangeCompressor, 1>();
}
const NodeParameterDef& DynamicRangeCompressor::attackDurationDef() {
    return nodeParameterDefinition<kDynamicRangeCompressor, 2>();
}
const NodeParameterDef& DynamicRangeCompressor::releaseDurationDef() {
    return nodeParameterDefinition<kDynamicRangeCompressor, 3>();
}
// The arguments have the same names as the members and hide them in the body, so members are
// reached through this->. In the initializer list the name before the parentheses is the member.
DynamicRangeCompressor::DynamicRangeCompressor(std::shared_ptr<Node> input, AUValue ratio, AUValue threshold,
                                               AUValue attackDuration, AUValue releaseDuration)
    : KernelNode(KernelUnitForm::effect, "cpsr", {std::move(input)}),
      ratio(ratioDef()),
      threshold(thresholdDef()),
      attackDuration(attackDurationDef()),
      releaseDuration(releaseDurationDef()) {
    // Passes the four members in the order of the table's rows, and comes before the assignments
    // so that the values are written to parameters already tied to the kernel.
    setupKernelParameters(this, this->ratio, this->threshold, this->attackDuration, this->releaseDuration);
    this->ratio = ratio;
    this->threshold = threshold;
    this->attackDuration = attackDuration;
    this->releaseDuration = releaseDuration;
}

// No parameters, so no parameter tree to install.
Balancer::Balancer(std::shared_ptr<Node> input, std::shared_ptr<Node> comparator)
    : KernelNode(KernelUnitForm::effect, "blnc", {std::move(input), std::move(comparator)}) {}

const NodeParameterDef& Panner::panDef() { return nodeParameterDefinition<kPanner, 0>(); }
Panner::Panner(std::shared_ptr<Node> input, AUValue pan)
    : KernelNode(KernelUnitForm::effect, "pan2", {std::move(input)}), pan(panDef()) {
    setupKernelParameters(this, this->pan);
    // Without this-> the argument would be assigned to itself and the node would stay at the
    // centre, the table's default.
    this->pan = pan;
}

const NodeParameterDef& Clipper::limitDef() { return nodeParameterDefinition<kClipper, 0>(); }
Clipper::Clipper(std::shared_ptr<Node> input, AUValue limit)
    : KernelNode(KernelUnitForm::effect, "clip", {std::move(input)}), limit(limitDef()) {
    setupKernelParameters(this, this->limit);
    this->limit = limit;
}

// Rows 0 to 3 of kTanhDistortion. The two shape rows have equal ranges and defaults, so swapping
// their indices would not show in the values.
const NodeParameterDef& TanhDistortion::pregainDef() { return nodeParameterDefinition<kTanhDistortion, 0>(); }
const NodeParameterDef& TanhDistortion::postgainDef() { return nodeParameterDefinition<kTanhDistortion, 1>(); }
const NodeParameterDef& TanhDistortion::positiveShapeParameterDef() {
    return nodeParameterDefinition<kTanhDistortion, 2>();
}
const NodeParameterDef& TanhDistortion::negativeShapeParameterDef() {
    return nodeParameterDefinition<kTanhDistortion, 3>();
}
TanhDistortion::TanhDistortion(std::shared_ptr<Node> input, AUValue pregain, AUValue postgain,
                               AUValue positiveShapeParameter, AUValue negativeShapeParameter)
    : KernelNode(KernelUnitForm::effect, "dist", {std::move(input)}),
      pregain(pregainDef()),
      postgain(postgainDef()),
      positiveShapeParameter(positiveShapeParameterDef()),
      negativeShapeParameter(negativeShapeParameterDef()) {
    // The same order as the rows and the members: both gains, then the positive shape, then the
    // negative one.
    setupKernelParameters(this, this->pregain, this->postgain, this->positiveShapeParameter,
                          this->negativeShapeParameter);
    this->pregain = pregain;
    this->postgain = postgain;
    this->positiveShapeParameter = positiveShapeParameter;
    this->negativeShapeParameter = negativeShapeParameter;
}

const NodeParameterDef& BitCrusher::bitDepthDef() { return nodeParameterDefinition<kBitCrusher, 0>(); }
const NodeParameterDef& BitCrusher::sampleRateDef() { return nodeParameterDefinition<kBitCrusher, 1>(); }
BitCrusher::BitCrusher(std::shared_ptr<Node> input, AUValue bitDepth, AUValue sampleRate)
    : KernelNode(KernelUnitForm::effect, "btcr", {std::move(input)}),
      bitDepth(bitDepthDef()),
      sampleRate(sampleRateDef()) {
    // Tied to the kernel first and given values after, as in the other nodes here.
    setupKernelParameters(this, this->bitDepth, this->sampleRate);
    this->bitDepth = bitDepth;
    this->sampleRate = sampleRate;
}

}  // namespace tessaly
