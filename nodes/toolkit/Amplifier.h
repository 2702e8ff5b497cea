#pragma once
// The toolkit's own stereo gain node: left and right gains over the amplifier kernel ("ampr"),
// a common gain and its decibel view, and gain automation (GainPair). The fader without flip or
// mono.
#include <cfloat>
#include <memory>

#include "nodes/GainPair.h"
#include "nodes/KernelNode.h"

namespace corvo {

using tessaly::AUValue;

class Amplifier final : public tessaly::KernelNode<>, public tessaly::GainPair<Amplifier> {
public:
    static const tessaly::NodeParameterDef& leftGainDef();
    static const tessaly::NodeParameterDef& rightGainDef();
    static constexpr tessaly::ClosedRange<AUValue> gainRange{0, FLT_MAX};

    // Sets both channel gains to `gain`; `gain()` reads 1 until it or `dB` is set.
    explicit Amplifier(std::shared_ptr<tessaly::Node> input, AUValue gain = 1);

    tessaly::Parameter<float> leftGain;
    tessaly::Parameter<float> rightGain;
};

}  // namespace corvo
