/*
 * Sets centre frequency, attack and decay on the left and right formant filters from shared ramps,
 * inside the callback given to run.
 */
#include "kernels/signal/FormantFilterDSP.h"

namespace tessaly {

FormantFilterDSP::FormantFilterDSP() {
    parameters[centerFrequencyAddress] = &centerFrequency_;
    parameters[attackDurationAddress] = &attackDuration_;
    parameters[decayDurationAddress] = &decayDuration_;
}

void FormantFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_fofilt& left, sp_fofilt& right) noexcept {
        const float centerFrequency = centerFrequency_.getAndStep();
        left.freq = right.freq = centerFrequency;
        // Read once and copied, since stepping again for the right channel would put it one step
        // ahead of the left.
        const float attackDuration = attackDuration_.getAndStep();
        left.atk = right.atk = attackDuration;
        const float decayDuration = decayDuration_.getAndStep();
        left.dec = right.dec = decayDuration;
    });
}

}  // namespace tessaly
