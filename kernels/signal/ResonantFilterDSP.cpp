/*
 * Sets a left and a right resonator alike: process() gives run() a lambda that steps both glides
 * once and writes each value to the two modules.
 */
#include "kernels/signal/ResonantFilterDSP.h"

namespace tessaly {

ResonantFilterDSP::ResonantFilterDSP() {
    parameters[frequencyAddress] = &frequency_;
    parameters[bandwidthAddress] = &bandwidth_;
}

void ResonantFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_reson& left, sp_reson& right) noexcept {
        const float frequency = frequency_.getAndStep();
        left.freq = right.freq = frequency;
        const float bandwidth = bandwidth_.getAndStep();
        left.bw = right.bw = bandwidth;
    });
}

}  // namespace tessaly
