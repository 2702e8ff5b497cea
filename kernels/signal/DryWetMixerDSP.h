#pragma once
// Crossfade of two inputs ("dwmx"): bus 0 is the dry signal, bus 1 the wet one.
#include "kernels/SignalModuleDSPBase.h"

namespace tessaly {

class DryWetMixerDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { balanceAddress = 0 };

    DryWetMixerDSP();

    // Balance 0 is dry only, 1 wet only. Values outside 0...1 are held at the nearer end: an
    // extrapolated balance would raise one input above unity and invert the other.
    void process(FrameRange range) noexcept override;

private:
    RampedParameter balance_;
};

}  // namespace tessaly
