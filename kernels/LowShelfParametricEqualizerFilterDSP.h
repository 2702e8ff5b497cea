#pragma once
// Low-shelf equalizer section ("peq1"): one pareq module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Equalizers.h"

namespace tessaly {

class LowShelfParametricEqualizerFilterDSP
    : public PerChannelModuleDSP<sp_pareq, sp_pareq_create, sp_pareq_init, sp_pareq_compute, sp_pareq_destroy> {
public:
    enum : AUParameterAddress { cornerFrequencyAddress = 0, gainAddress = 1, qAddress = 2 };

    LowShelfParametricEqualizerFilterDSP();

    void process(FrameRange range) noexcept override;

protected:
    // Both records run in this section's mode, after every initialisation.
    void configure(sp_pareq& record) noexcept override { record.mode = 1.0f; }

private:
    RampedParameter cornerFrequency_;
    RampedParameter gain_;
    RampedParameter q_;
};

}  // namespace tessaly
