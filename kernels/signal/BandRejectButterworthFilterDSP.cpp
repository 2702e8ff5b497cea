/*
 * Sets the two butbr modules from one shared pair of ramps, centre frequency and bandwidth.
 */
#include "kernels/signal/BandRejectButterworthFilterDSP.h"

namespace tessaly {

BandRejectButterworthFilterDSP::BandRejectButterworthFilterDSP() {
    parameters[centerFrequencyAddress] = &centerFrequency_;
    parameters[bandwidthAddress] = &bandwidth_;
}

void BandRejectButterworthFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_butbr& left, sp_butbr& right) noexcept {
        // The value is read into a local first because getAndStep also moves the ramp on.
        const float centerFrequency = centerFrequency_.getAndStep();
        left.freq = right.freq = centerFrequency;
        const float bandwidth = bandwidth_.getAndStep();
        left.bw = right.bw = bandwidth;
    });
}

}  // namespace tessaly
