#pragma once
// The stereo field limiter kernel ("sflm"): each channel keeps (1 - a/2) of itself and takes a/2
// of the other, so amount 0 leaves the image alone and amount 1 makes both channels (l + r) / 2.
// Its amount starts at 0 until the node sets it.
#include "nodes/StereoKernel.h"

namespace tessaly {

class StereoFieldLimiterDSP final : public StereoKernelBase {
public:
    enum : AUParameterAddress { amountAddress = 0 };

    StereoFieldLimiterDSP();
    void process(FrameRange range) noexcept override;

private:
    RampedParameter amount_;
};

}  // namespace tessaly
