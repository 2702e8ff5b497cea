#pragma once
// First-order low-pass given by its half-power point ("tone"): one tone module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/OnePoleAndResonators.h"

namespace tessaly {

class ToneFilterDSP
    : public PerChannelModuleDSP<sp_tone, sp_tone_create, sp_tone_init, sp_tone_compute, sp_tone_destroy> {
public:
    enum : AUParameterAddress { halfPowerPointAddress = 0 };

    ToneFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter halfPowerPoint_;
};

}  // namespace tessaly
