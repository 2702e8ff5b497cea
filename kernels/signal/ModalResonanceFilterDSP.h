#pragma once
// Modal resonator given by frequency and quality factor ("modf"): one mode module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/OnePoleAndResonators.h"

namespace tessaly {

class ModalResonanceFilterDSP
    : public PerChannelModuleDSP<sp_mode, sp_mode_create, sp_mode_init, sp_mode_compute, sp_mode_destroy> {
public:
    enum : AUParameterAddress { frequencyAddress = 0, qualityFactorAddress = 1 };

    ModalResonanceFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter frequency_;
    RampedParameter qualityFactor_;
};

}  // namespace tessaly
