/*
 * Supplies the butbr functions to the per-channel base class at compile time; the class itself
 * holds only two ramps, shared by both channels.
 */
#pragma once
// Second-order Butterworth band-reject ("btbr"): one butbr module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Butterworth.h"

namespace tessaly {

class BandRejectButterworthFilterDSP
    : public PerChannelModuleDSP<sp_butbr, sp_butbr_create, sp_butbr_init, sp_butbr_compute, sp_butbr_destroy> {
public:
    // Addresses by which the constructor enters the ramps in parameters.
    enum : AUParameterAddress { centerFrequencyAddress = 0, bandwidthAddress = 1 };

    BandRejectButterworthFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter centerFrequency_;
    RampedParameter bandwidth_;
};

}  // namespace tessaly
