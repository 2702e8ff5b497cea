/*
 * Drives a pair of mode resonators from one shared frequency and one shared quality factor, both
 * followed frame by frame.
 */
#include "kernels/signal/ModalResonanceFilterDSP.h"

namespace tessaly {

ModalResonanceFilterDSP::ModalResonanceFilterDSP() {
    parameters[frequencyAddress] = &frequency_;
    parameters[qualityFactorAddress] = &qualityFactor_;
}

void ModalResonanceFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_mode& left, sp_mode& right) noexcept {
        // Each ramp is stepped once and its value given to both sides, which keeps the channels
        // tuned alike.
        const float frequency = frequency_.getAndStep();
        left.freq = right.freq = frequency;
        const float qualityFactor = qualityFactor_.getAndStep();
        left.q = right.q = qualityFactor;
    });
}

}  // namespace tessaly
