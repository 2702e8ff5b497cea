#pragma once
// The fader kernel ("fder"): separate left and right gains that glide, an option to swap the
// channels and an option to fold them into one mono signal on both outputs. The two switches
// are kept out of the ramp table and change at once, also when they arrive as ramps.
#include <atomic>

#include "nodes/StereoKernel.h"

namespace tessaly {

class FaderDSP final : public StereoKernelBase {
public:
    enum : AUParameterAddress { leftGainAddress = 0, rightGainAddress = 1, flipStereoAddress = 2, mixToMonoAddress = 3 };

    FaderDSP();

    void setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept override;
    AUValue getParameter(AUParameterAddress address) noexcept override;
    void startRamp(const AUParameterEvent& event) noexcept override;
    // Mono takes precedence over flip: m = (l × gL + r × gR) / 2, the sum one fused multiply-add.
    void process(FrameRange range) noexcept override;

private:
    // A switch address takes the value; false for the other addresses.
    bool setSwitch(AUParameterAddress address, AUValue value) noexcept;

    RampedParameter leftGain_{1.0f};
    RampedParameter rightGain_{1.0f};
    std::atomic<bool> flipStereo_{false};
    std::atomic<bool> mixToMono_{false};
};

}  // namespace tessaly
