#pragma once
// The toolkit amplifier's kernel ("ampr"): a linear gain per channel, each gliding over the
// kernel's ramp length.
#include "nodes/StereoKernel.h"

namespace corvo {

class AmplifierDSP final : public tessaly::StereoKernelBase {
public:
    enum : tessaly::AUParameterAddress { leftGainAddress = 0, rightGainAddress = 1 };

    AmplifierDSP();
    void process(tessaly::FrameRange range) noexcept override;

private:
    tessaly::RampedParameter leftGain_{1.0f};
    tessaly::RampedParameter rightGain_{1.0f};
};

}  // namespace corvo
