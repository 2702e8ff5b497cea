/*
 * Steers the left and right equaliser filters from one set of ramps, registered by address in the
 * constructor and stepped inside the callback given to run.
 */
#include "kernels/signal/EqualizerFilterDSP.h"

namespace tessaly {

EqualizerFilterDSP::EqualizerFilterDSP() {
    parameters[centerFrequencyAddress] = &centerFrequency_;
    parameters[bandwidthAddress] = &bandwidth_;
    parameters[gainAddress] = &gain_;
}

void EqualizerFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_eqfil& left, sp_eqfil& right) noexcept {
        // One step serves both channels, which keeps their filters tuned alike.
        const float centerFrequency = centerFrequency_.getAndStep();
        left.freq = right.freq = centerFrequency;
        const float bandwidth = bandwidth_.getAndStep();
        left.bw = right.bw = bandwidth;
        const float gain = gain_.getAndStep();
        left.gain = right.gain = gain;
    });
}

}  // namespace tessaly
