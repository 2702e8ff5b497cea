/*
 * Declares a compressor whose four settings are ramps shared by both channels; the base template
 * supplies the run loop and process supplies the settings.
 */
#pragma once
// Feed-forward compressor ("cpsr"): one compressor module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Dynamics.h"

namespace tessaly {

class DynamicRangeCompressorDSP : public PerChannelModuleDSP<sp_compressor, sp_compressor_create, sp_compressor_init,
                                                             sp_compressor_compute, sp_compressor_destroy> {
public:
    // These values index the parameters array, where the constructor registers the matching ramps.
    enum : AUParameterAddress {
        ratioAddress = 0,
        thresholdAddress = 1,
        attackDurationAddress = 2,
        releaseDurationAddress = 3
    };

    DynamicRangeCompressorDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter ratio_;
    RampedParameter threshold_;
    RampedParameter attackDuration_;
    RampedParameter releaseDuration_;
};

}  // namespace tessaly
