#pragma once
// Two-pole resonant band-pass given by centre frequency and bandwidth ("resn"): one reson module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/OnePoleAndResonators.h"

namespace tessaly {

class ResonantFilterDSP
    : public PerChannelModuleDSP<sp_reson, sp_reson_create, sp_reson_init, sp_reson_compute, sp_reson_destroy> {
public:
    enum : AUParameterAddress { frequencyAddress = 0, bandwidthAddress = 1 };

    ResonantFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter frequency_;
    RampedParameter bandwidth_;
};

}  // namespace tessaly
