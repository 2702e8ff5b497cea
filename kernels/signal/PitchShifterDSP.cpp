/*
 * Drives a left and a right pitch shifter from one set of glides, which process() writes to both
 * through the lambda given to run().
 */
#include "kernels/signal/PitchShifterDSP.h"

namespace tessaly {

PitchShifterDSP::PitchShifterDSP() {
    parameters[shiftAddress] = &shift_;
    parameters[windowSizeAddress] = &windowSize_;
    parameters[crossfadeAddress] = &crossfade_;
}

void PitchShifterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_pshift& left, sp_pshift& right) noexcept {
        // Stepped once into a local, since a second getAndStep() for the right side would advance
        // the glide twice.
        const float shift = shift_.getAndStep();
        *left.shift = *right.shift = shift;
        const float windowSize = windowSize_.getAndStep();
        *left.window = *right.window = windowSize;
        const float crossfade = crossfade_.getAndStep();
        *left.xfade = *right.xfade = crossfade;
    });
}

}  // namespace tessaly
