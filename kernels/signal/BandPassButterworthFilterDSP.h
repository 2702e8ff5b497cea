/*
 * Names the butbp functions as template arguments for the per-channel base class, and adds only
 * the two ramps and their addresses.
 */
#pragma once
// Second-order Butterworth band-pass ("btbp"): one butbp module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Butterworth.h"

namespace tessaly {

class BandPassButterworthFilterDSP
    : public PerChannelModuleDSP<sp_butbp, sp_butbp_create, sp_butbp_init, sp_butbp_compute, sp_butbp_destroy> {
public:
    // The constructor registers each ramp under these values, so both must change together.
    enum : AUParameterAddress { centerFrequencyAddress = 0, bandwidthAddress = 1 };

    BandPassButterworthFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter centerFrequency_;
    RampedParameter bandwidth_;
};

}  // namespace tessaly
