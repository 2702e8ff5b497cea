#pragma once
// Three-pole low-pass with tanh output distortion (distortion is address 0) ("lp18"): one lpf18 module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Ladders.h"

namespace tessaly {

class ThreePoleLowpassFilterDSP
    : public PerChannelModuleDSP<sp_lpf18, sp_lpf18_create, sp_lpf18_init, sp_lpf18_compute, sp_lpf18_destroy> {
public:
    enum : AUParameterAddress { distortionAddress = 0, cutoffFrequencyAddress = 1, resonanceAddress = 2 };

    ThreePoleLowpassFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter distortion_;
    RampedParameter cutoffFrequency_;
    RampedParameter resonance_;
};

}  // namespace tessaly
