/*
 * Drives a left and a right string resonator from two shared glides, pitch and feedback, stepped
 * in the lambda that process() gives to run().
 */
#include "kernels/signal/StringResonatorDSP.h"

namespace tessaly {

StringResonatorDSP::StringResonatorDSP() {
    parameters[fundamentalFrequencyAddress] = &fundamentalFrequency_;
    parameters[feedbackAddress] = &feedback_;
}

void StringResonatorDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_streson& left, sp_streson& right) noexcept {
        const float fundamentalFrequency = fundamentalFrequency_.getAndStep();
        left.freq = right.freq = fundamentalFrequency;
        // Stepped once for both sides, which keeps their feedback equal during a glide.
        const float feedback = feedback_.getAndStep();
        left.fdbgain = right.fdbgain = feedback;
    });
}

}  // namespace tessaly
