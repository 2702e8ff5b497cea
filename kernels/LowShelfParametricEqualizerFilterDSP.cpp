#include "kernels/LowShelfParametricEqualizerFilterDSP.h"

namespace tessaly {

LowShelfParametricEqualizerFilterDSP::LowShelfParametricEqualizerFilterDSP() {
    parameters[cornerFrequencyAddress] = &cornerFrequency_;
    parameters[gainAddress] = &gain_;
    parameters[qAddress] = &q_;
}

void LowShelfParametricEqualizerFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_pareq& left, sp_pareq& right) noexcept {
        const float cornerFrequency = cornerFrequency_.getAndStep();
        left.fc = right.fc = cornerFrequency;
        const float gain = gain_.getAndStep();
        left.v = right.v = gain;
        const float q = q_.getAndStep();
        left.q = right.q = q;
    });
}

}  // namespace tessaly
