/*
 * Declares the ladder kernel, which takes its module handling from the per-channel base and adds
 * two ramps and the loop body that applies them.
 */
#pragma once
// Four-stage transistor-ladder low-pass ("mgld"): one moogladder module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Ladders.h"

namespace tessaly {

class MoogLadderDSP : public PerChannelModuleDSP<sp_moogladder, sp_moogladder_create, sp_moogladder_init,
                                                 sp_moogladder_compute, sp_moogladder_destroy> {
public:
    // Indices into the base's parameters array, filled by the constructor.
    enum : AUParameterAddress { cutoffFrequencyAddress = 0, resonanceAddress = 1 };

    MoogLadderDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter cutoffFrequency_;
    RampedParameter resonance_;
};

}  // namespace tessaly
