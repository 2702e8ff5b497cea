#pragma once
// Formant filter: two resonators whose decay times give the impulse response's attack and decay ("fofi"): one fofilt
// module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/OnePoleAndResonators.h"

namespace tessaly {

class FormantFilterDSP
    : public PerChannelModuleDSP<sp_fofilt, sp_fofilt_create, sp_fofilt_init, sp_fofilt_compute, sp_fofilt_destroy> {
public:
    enum : AUParameterAddress { centerFrequencyAddress = 0, attackDurationAddress = 1, decayDurationAddress = 2 };

    FormantFilterDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter centerFrequency_;
    RampedParameter attackDuration_;
    RampedParameter decayDuration_;
};

}  // namespace tessaly
