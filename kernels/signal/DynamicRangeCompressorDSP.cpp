/*
 * Feeds four ramped settings to the left and right compressor modules from the callback handed to
 * run, so both channels compress with the same values.
 */
#include "kernels/signal/DynamicRangeCompressorDSP.h"

namespace tessaly {

DynamicRangeCompressorDSP::DynamicRangeCompressorDSP() {
    parameters[ratioAddress] = &ratio_;
    parameters[thresholdAddress] = &threshold_;
    parameters[attackDurationAddress] = &attackDuration_;
    parameters[releaseDurationAddress] = &releaseDuration_;
}

void DynamicRangeCompressorDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_compressor& left, sp_compressor& right) noexcept {
        // Stepped once and then copied to both sides: a second getAndStep for the right channel
        // would move the ramp twice.
        const float ratio = ratio_.getAndStep();
        *left.ratio = *right.ratio = ratio;
        const float threshold = threshold_.getAndStep();
        *left.thresh = *right.thresh = threshold;
        const float attackDuration = attackDuration_.getAndStep();
        *left.atk = *right.atk = attackDuration;
        const float releaseDuration = releaseDuration_.getAndStep();
        *left.rel = *right.rel = releaseDuration;
    });
}

}  // namespace tessaly
