#pragma once
// Three-state resonant low-pass with asymmetric resonance and distortion ("tb3f"): one tbvcf module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Ladders.h"

namespace tessaly {

class RolandTB303FilterDSP
    : public PerChannelModuleDSP<sp_tbvcf, sp_tbvcf_create, sp_tbvcf_init, sp_tbvcf_compute, sp_tbvcf_destroy> {
public:
    enum : AUParameterAddress {
        cutoffFrequencyAddress = 0,
        resonanceAddress = 1,
        distortionAddress = 2,
        resonanceAsymmetryAddress = 3
    };

    RolandTB303FilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter cutoffFrequency_;
    RampedParameter resonance_;
    RampedParameter distortion_;
    RampedParameter resonanceAsymmetry_;
};

}  // namespace tessaly
