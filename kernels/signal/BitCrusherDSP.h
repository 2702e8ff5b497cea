#pragma once
// Bit crusher: quantisation, then sample-and-hold downsampling ("btcr"): one bitcrush module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Distortion.h"

namespace tessaly {

class BitCrusherDSP : public PerChannelModuleDSP<sp_bitcrush, sp_bitcrush_create, sp_bitcrush_init, sp_bitcrush_compute,
                                                 sp_bitcrush_destroy> {
public:
    enum : AUParameterAddress { bitDepthAddress = 0, sampleRateAddress = 1 };

    BitCrusherDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter bitDepth_;
    RampedParameter sampleRate_;
};

}  // namespace tessaly
