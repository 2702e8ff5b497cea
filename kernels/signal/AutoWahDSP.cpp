/*
 * Steps three ramped parameters and gives each value to both autowah modules, inside the callback
 * that the base class's run receives.
 */
#include "kernels/signal/AutoWahDSP.h"

namespace tessaly {

AutoWahDSP::AutoWahDSP() {
    parameters[wahAddress] = &wah_;
    parameters[mixAddress] = &mix_;
    parameters[amplitudeAddress] = &amplitude_;
}

void AutoWahDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_autowah& left, sp_autowah& right) noexcept {
        const float wah = wah_.getAndStep();
        *left.wah = *right.wah = wah;
        // A parameter value of 0.25 reaches the modules as 25.
        const float mix = mix_.getAndStep() * 100.0f;  // percent
        *left.mix = *right.mix = mix;
        const float amplitude = amplitude_.getAndStep();
        *left.level = *right.level = amplitude;
    });
}

}  // namespace tessaly
