#pragma once
// Boost/cut band around a centre frequency, built from an allpass ("eqfl"): one eqfil module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Equalizers.h"

namespace tessaly {

class EqualizerFilterDSP
    : public PerChannelModuleDSP<sp_eqfil, sp_eqfil_create, sp_eqfil_init, sp_eqfil_compute, sp_eqfil_destroy> {
public:
    enum : AUParameterAddress { centerFrequencyAddress = 0, bandwidthAddress = 1, gainAddress = 2 };

    EqualizerFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter centerFrequency_;
    RampedParameter bandwidth_;
    RampedParameter gain_;
};

}  // namespace tessaly
