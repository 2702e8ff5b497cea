#pragma once
// The nodes over the dynamics, panning and waveshaping kernels, each with one input except the
// balancer, which reads its comparator as a second input.
#include <memory>

#include "nodes/KernelNode.h"

namespace tessaly {

// Compressor; the ratio carries the unit hertz, as it is defined.
class DynamicRangeCompressor final : public KernelNode<> {
public:
    static const NodeParameterDef& ratioDef();
    static const NodeParameterDef& thresholdDef();
    static const NodeParameterDef& attackDurationDef();
    static const NodeParameterDef& releaseDurationDef();

    explicit DynamicRangeCompressor(std::shared_ptr<Node> input, AUValue ratio = ratioDef().defaultValue,
                                    AUValue threshold = thresholdDef().defaultValue,
                                    AUValue attackDuration = attackDurationDef().defaultValue,
                                    AUValue releaseDuration = releaseDurationDef().defaultValue);

    Parameter<float> ratio;
    Parameter<float> threshold;
    Parameter<float> attackDuration;
    Parameter<float> releaseDuration;
};

// Brings its input to the RMS level of the comparator; no parameters.
class Balancer final : public KernelNode<> {
public:
    // The kernel reads `input` as its bus 0 and `comparator` as its bus 1.
    Balancer(std::shared_ptr<Node> input, std::shared_ptr<Node> comparator);
};

// Equal-power panner: -1 hard left, 0 centre, 1 hard right.
class Panner final : public KernelNode<> {
public:
    static const NodeParameterDef& panDef();

    explicit Panner(std::shared_ptr<Node> input, AUValue pan = panDef().defaultValue);

    Parameter<float> pan;
};

// Soft clipper: sine-shaped below the limit, clamped above.
class Clipper final : public KernelNode<> {
public:
    static const NodeParameterDef& limitDef();

    explicit Clipper(std::shared_ptr<Node> input, AUValue limit = limitDef().defaultValue);

    Parameter<float> limit;
};

// Tanh waveshaper with separate shapes for the positive and negative halves.
class TanhDistortion final : public KernelNode<> {
public:
    static const NodeParameterDef& pregainDef();
    static const NodeParameterDef& postgainDef();
    static const NodeParameterDef& positiveShapeParameterDef();
    static const NodeParameterDef& negativeShapeParameterDef();

    explicit TanhDistortion(std::shared_ptr<Node> input, AUValue pregain = pregainDef().defaultValue,
                            AUValue postgain = postgainDef().defaultValue,
                            AUValue positiveShapeParameter = positiveShapeParameterDef().defaultValue,
                            AUValue negativeShapeParameter = negativeShapeParameterDef().defaultValue);

    Parameter<float> pregain;
    Parameter<float> postgain;
    Parameter<float> positiveShapeParameter;
    Parameter<float> negativeShapeParameter;
};

// Reduces the bit depth and holds samples at a lower rate.
class BitCrusher final : public KernelNode<> {
public:
    static const NodeParameterDef& bitDepthDef();
    static const NodeParameterDef& sampleRateDef();

    explicit BitCrusher(std::shared_ptr<Node> input, AUValue bitDepth = bitDepthDef().defaultValue,
                        AUValue sampleRate = sampleRateDef().defaultValue);

    Parameter<float> bitDepth;
    Parameter<float> sampleRate;
};

}  // namespace tessaly
