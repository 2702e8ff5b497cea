/*
 * Drives the left and right high-pass modules from a single cutoff ramp, stepped once per callback
 * so that both filter at the same frequency.
 */
#include "kernels/signal/HighPassButterworthFilterDSP.h"

namespace tessaly {

HighPassButterworthFilterDSP::HighPassButterworthFilterDSP() { parameters[cutoffFrequencyAddress] = &cutoffFrequency_; }

void HighPassButterworthFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_buthp& left, sp_buthp& right) noexcept {
        const float cutoffFrequency = cutoffFrequency_.getAndStep();
        left.freq = right.freq = cutoffFrequency;
    });
}

}  // namespace tessaly
