/*
 * Keeps the butbp modules of both channels on the same centre frequency and bandwidth.
 */
#include "kernels/signal/BandPassButterworthFilterDSP.h"

namespace tessaly {

BandPassButterworthFilterDSP::BandPassButterworthFilterDSP() {
    parameters[centerFrequencyAddress] = &centerFrequency_;
    parameters[bandwidthAddress] = &bandwidth_;
}

void BandPassButterworthFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_butbp& left, sp_butbp& right) noexcept {
        // Stepped once per call for both sides; a separate step for each side would run the ramp
        // at double speed.
        const float centerFrequency = centerFrequency_.getAndStep();
        left.freq = right.freq = centerFrequency;
        const float bandwidth = bandwidth_.getAndStep();
        left.bw = right.bw = bandwidth;
    });
}

}  // namespace tessaly
