#include "kernels/HighShelfParametricEqualizerFilterDSP.h"

namespace tessaly {

HighShelfParametricEqualizerFilterDSP::HighShelfParametricEqualizerFilterDSP() {
    parameters[centerFrequencyAddress] = &centerFrequency_;
    parameters[gainAddress] = &gain_;
    parameters[qAddress] = &q_;
}

void HighShelfParametricEqualizerFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_pareq& left, sp_pareq& right) noexcept {
        const float centerFrequency = centerFrequency_.getAndStep();
        left.fc = right.fc = centerFrequency;
        const float gain = gain_.getAndStep();
        left.v = right.v = gain;
        const float q = q_.getAndStep();
        left.q = right.q = q;
    });
}

}  // namespace tessaly
