#pragma once
// Peaking equalizer section ("peq0"): one pareq module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Equalizers.h"

namespace tessaly {

class PeakingParametricEqualizerFilterDSP
    : public PerChannelModuleDSP<sp_pareq, sp_pareq_create, sp_pareq_init, sp_pareq_compute, sp_pareq_destroy> {
public:
    enum : AUParameterAddress { centerFrequencyAddress = 0, gainAddress = 1, qAddress = 2 };

    PeakingParametricEqualizerFilterDSP();

    void process(FrameRange range) noexcept override;

protected:
    // Both records run in this section's mode, after every initialisation.
    void configure(sp_pareq& record) noexcept override { record.mode = 0.0f; }

private:
    RampedParameter centerFrequency_;
    RampedParameter gain_;
    RampedParameter q_;
};

}  // namespace tessaly
