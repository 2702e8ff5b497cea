#pragma once
// Stereo gain node over the fader kernel ("fder").
#include <cfloat>
#include <memory>

#include "nodes/GainPair.h"
#include "nodes/KernelNode.h"

namespace tessaly {

// Left and right linear gains (gliding once the engine renders), channel swap and mono fold;
// `gain`, `dB` and gain automation act on both channels (GainPair).
class Fader final : public KernelNode<>, public GainPair<Fader> {
public:
    static const NodeParameterDef& leftGainDef();
    static const NodeParameterDef& rightGainDef();
    static const NodeParameterDef& flipStereoDef();
    static const NodeParameterDef& mixToMonoDef();
    static constexpr ClosedRange<AUValue> gainRange{0, FLT_MAX};

    // Sets both channel gains to `gain`; `gain()` keeps reading 1 until it or `dB` is set.
    explicit Fader(std::shared_ptr<Node> input, AUValue gain = 1);

    Parameter<float> leftGain;
    Parameter<float> rightGain;
    Parameter<bool> flipStereo;
    Parameter<bool> mixToMono;
};

}  // namespace tessaly
