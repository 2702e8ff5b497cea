#pragma once
// Second-order Butterworth high-pass ("bthp"): one buthp module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Butterworth.h"

namespace tessaly {

class HighPassButterworthFilterDSP
    : public PerChannelModuleDSP<sp_buthp, sp_buthp_create, sp_buthp_init, sp_buthp_compute, sp_buthp_destroy> {
public:
    enum : AUParameterAddress { cutoffFrequencyAddress = 0 };

    HighPassButterworthFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter cutoffFrequency_;
};

}  // namespace tessaly
