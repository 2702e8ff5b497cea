#include "kernels/PeakingParametricEqualizerFilterDSP.h"

namespace tessaly {

PeakingParametricEqualizerFilterDSP::PeakingParametricEqualizerFilterDSP() {
    parameters[centerFrequencyAddress] = &centerFrequency_;
    parameters[gainAddress] = &gain_;
    parameters[qAddress] = &q_;
}

void PeakingParametricEqualizerFilterDSP::process(FrameRange range) noexcept {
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
