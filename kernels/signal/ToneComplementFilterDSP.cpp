/*
 * Steps one half-power-point ramp per callback and gives both high-pass modules the same value.
 */
#include "kernels/signal/ToneComplementFilterDSP.h"

namespace tessaly {

// False asks for input buffers separate from the output.
ToneComplementFilterDSP::ToneComplementFilterDSP() : PerChannelModuleDSP(false) {
    parameters[halfPowerPointAddress] = &halfPowerPoint_;
}

void ToneComplementFilterDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_atone& left, sp_atone& right) noexcept {
        const float halfPowerPoint = halfPowerPoint_.getAndStep();
        left.hp = right.hp = halfPowerPoint;
    });
}

}  // namespace tessaly
