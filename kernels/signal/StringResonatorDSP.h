#pragma once
// String resonator: a tuned, damped delay line with feedback ("stre"): one streson module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/OnePoleAndResonators.h"

namespace tessaly {

class StringResonatorDSP : public PerChannelModuleDSP<sp_streson, sp_streson_create, sp_streson_init,
                                                      sp_streson_compute, sp_streson_destroy> {
public:
    enum : AUParameterAddress { fundamentalFrequencyAddress = 0, feedbackAddress = 1 };

    StringResonatorDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter fundamentalFrequency_;
    RampedParameter feedback_;
};

}  // namespace tessaly
