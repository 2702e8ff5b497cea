#pragma once
// First-order high-pass, the complement of the tone filter; asks its unit for separate input buffers ("aton"): one
// atone module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/OnePoleAndResonators.h"

namespace tessaly {

class ToneComplementFilterDSP
    : public PerChannelModuleDSP<sp_atone, sp_atone_create, sp_atone_init, sp_atone_compute, sp_atone_destroy> {
public:
    enum : AUParameterAddress { halfPowerPointAddress = 0 };

    ToneComplementFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter halfPowerPoint_;
};

}  // namespace tessaly
