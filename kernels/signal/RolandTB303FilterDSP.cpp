/*
 * Drives a left and a right filter from four shared glides. The constructor ties each glide to its
 * address, and process() hands run() the lambda that passes the values on.
 */
#include "kernels/signal/RolandTB303FilterDSP.h"

namespace tessaly {

RolandTB303FilterDSP::RolandTB303FilterDSP() {
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
    parameters[resonanceAddress] = &resonance_;
    parameters[distortionAddress] = &distortion_;
    parameters[resonanceAsymmetryAddress] = &resonanceAsymmetry_;
}

void RolandTB303FilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_tbvcf& left, sp_tbvcf& right) noexcept {
        // One step serves both channels; stepping again for the right would make the glide run
        // twice as fast and the sides differ.
        const float cutoffFrequency = cutoffFrequency_.getAndStep();
        left.fco = right.fco = cutoffFrequency;
        const float resonance = resonance_.getAndStep();
        left.res = right.res = resonance;
        const float distortion = distortion_.getAndStep();
        left.dist = right.dist = distortion;
        const float resonanceAsymmetry = resonanceAsymmetry_.getAndStep();
        left.asym = right.asym = resonanceAsymmetry;
    });
}

}  // namespace tessaly
