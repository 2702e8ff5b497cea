#pragma once
// Second-order Butterworth low-pass ("btlp"): one butlp module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Butterworth.h"

namespace tessaly {

class LowPassButterworthFilterDSP
    : public PerChannelModuleDSP<sp_butlp, sp_butlp_create, sp_butlp_init, sp_butlp_compute, sp_butlp_destroy> {
public:
    enum : AUParameterAddress { cutoffFrequencyAddress = 0 };

    LowPassButterworthFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter cutoffFrequency_;
};

}  // namespace tessaly
