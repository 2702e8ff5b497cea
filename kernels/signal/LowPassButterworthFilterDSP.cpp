/*
 * Feeds one gliding cutoff to the Butterworth filters of both channels, frame processing being
 * left to the base's run.
 */
#include "kernels/signal/LowPassButterworthFilterDSP.h"

namespace tessaly {

LowPassButterworthFilterDSP::LowPassButterworthFilterDSP() { parameters[cutoffFrequencyAddress] = &cutoffFrequency_; }

void LowPassButterworthFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_butlp& left, sp_butlp& right) noexcept {
        // Read once and shared: a second getAndStep would advance the ramp again.
        const float cutoffFrequency = cutoffFrequency_.getAndStep();
        left.freq = right.freq = cutoffFrequency;
    });
}

}  // namespace tessaly
