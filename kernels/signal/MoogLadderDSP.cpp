/*
 * Steers the ladder filters of both channels with common cutoff and resonance ramps inside the
 * base's run.
 */
#include "kernels/signal/MoogLadderDSP.h"

namespace tessaly {

MoogLadderDSP::MoogLadderDSP() {
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
    parameters[resonanceAddress] = &resonance_;
}

void MoogLadderDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_moogladder& left, sp_moogladder& right) noexcept {
        // Stepping once for the pair keeps both channels equal and the glide at its set length.
        const float cutoffFrequency = cutoffFrequency_.getAndStep();
        left.freq = right.freq = cutoffFrequency;
        const float resonance = resonance_.getAndStep();
        left.res = right.res = resonance;
    });
}

}  // namespace tessaly
