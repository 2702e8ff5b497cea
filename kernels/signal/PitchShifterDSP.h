/*
 * Declares a kernel that adds three ramped settings to its base template, which receives the
 * module's life-cycle and compute functions as arguments.
 */
#pragma once
// Delay-line pitch shifter ("pshf"): one pshift module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/PitchShift.h"

namespace tessaly {

class PitchShifterDSP
    : public PerChannelModuleDSP<sp_pshift, sp_pshift_create, sp_pshift_init, sp_pshift_compute, sp_pshift_destroy> {
public:
    // The order must match the suffixes of the pshf row in SignalKernels.cpp.
    enum : AUParameterAddress { shiftAddress = 0, windowSizeAddress = 1, crossfadeAddress = 2 };

    PitchShifterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter shift_;
    RampedParameter windowSize_;
    RampedParameter crossfade_;
};

}  // namespace tessaly
