/*
 * Sets both low-pass modules from one half-power-point ramp, stepped once per callback so that the
 * channels stay matched.
 */
#include "kernels/signal/ToneFilterDSP.h"

namespace tessaly {

ToneFilterDSP::ToneFilterDSP() { parameters[halfPowerPointAddress] = &halfPowerPoint_; }

void ToneFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_tone& left, sp_tone& right) noexcept {
        const float halfPowerPoint = halfPowerPoint_.getAndStep();
        left.hp = right.hp = halfPowerPoint;
    });
}

}  // namespace tessaly
