/*
 * Multiplies each side by its own gliding gain and passes further channels through.
 */
#include "nodes/toolkit/AmplifierDSP.h"

namespace corvo {

AmplifierDSP::AmplifierDSP() : StereoKernelBase(1, true) {
    parameters[leftGainAddress] = &leftGain_;
    parameters[rightGainAddress] = &rightGain_;
}

void AmplifierDSP::process(tessaly::FrameRange range) noexcept {
    const StereoPair io = stereoPair();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        // Both gains step on every frame, even when only the left side is written, so the right
        // glide keeps time with the left.
        const float gL = leftGain_.getAndStep();
        const float gR = rightGain_.getAndStep();
        const float r = io.inRight[i];  // read first: in place, it is the same buffer
        io.outLeft[i] = io.inLeft[i] * gL;
        if (io.outRight) io.outRight[i] = r * gR;
    }
    passExtraChannels(range);
}

}  // namespace corvo
