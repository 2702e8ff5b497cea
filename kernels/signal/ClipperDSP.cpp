/*
 * Hands one ramped limit to both clip modules, so the two channels clip at the same level.
 */
#include "kernels/signal/ClipperDSP.h"

namespace tessaly {

ClipperDSP::ClipperDSP() { parameters[limitAddress] = &limit_; }

void ClipperDSP::process(FrameRange range) noexcept {
    run(range, [this](sp_clip& left, sp_clip& right) noexcept {
        const float limit = limit_.getAndStep();
        left.lim = right.lim = limit;
    });
}

}  // namespace tessaly
