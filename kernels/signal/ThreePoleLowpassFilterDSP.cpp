/*
 * Drives the left and right filter modules from three ramped settings, so both channels get the
 * same values each time the callback runs.
 */
#include "kernels/signal/ThreePoleLowpassFilterDSP.h"

namespace tessaly {

ThreePoleLowpassFilterDSP::ThreePoleLowpassFilterDSP() {
    parameters[distortionAddress] = &distortion_;
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
    parameters[resonanceAddress] = &resonance_;
}

void ThreePoleLowpassFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_lpf18& left, sp_lpf18& right) noexcept {
        // Stepped once and then assigned to both sides; a second getAndStep would move the ramp
        // twice.
        const float distortion = distortion_.getAndStep();
        left.dist = right.dist = distortion;
        const float cutoffFrequency = cutoffFrequency_.getAndStep();
        left.cutoff = right.cutoff = cutoffFrequency;
        const float resonance = resonance_.getAndStep();
        left.res = right.res = resonance;
    });
}

}  // namespace tessaly
