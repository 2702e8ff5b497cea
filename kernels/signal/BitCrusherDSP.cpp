/*
 * Gives both bitcrush modules the same ramped bit depth and sample rate.
 */
#include "kernels/signal/BitCrusherDSP.h"

namespace tessaly {

BitCrusherDSP::BitCrusherDSP() {
    parameters[bitDepthAddress] = &bitDepth_;
    parameters[sampleRateAddress] = &sampleRate_;
}

void BitCrusherDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_bitcrush& left, sp_bitcrush& right) noexcept {
        const float bitDepth = bitDepth_.getAndStep();
        left.bitdepth = right.bitdepth = bitDepth;
        // This is the rate of the effect, a ramped setting, not the rate that init receives.
        const float sampleRate = sampleRate_.getAndStep();
        left.srate = right.srate = sampleRate;
    });
}

}  // namespace tessaly
