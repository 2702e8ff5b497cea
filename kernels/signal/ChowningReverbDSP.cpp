/*
 * Runs the left and right inputs through separate jcrev modules, frame by frame. reset only leaves
 * a request, which process carries out before its first frame, so the modules are not cleared in
 * the middle of a run.
 */
#include "kernels/signal/ChowningReverbDSP.h"

#include "kernels/KernelChecks.h"

namespace tessaly {

ChowningReverbDSP::ChowningReverbDSP() : SignalModuleDSPBase(1, true) {}

void ChowningReverbDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    left_.create(context);
    right_.create(context);
    pendingReset_.clear();
}

void ChowningReverbDSP::deinit() {
    SignalModuleDSPBase::deinit();
    left_.destroy();
    right_.destroy();
}

void ChowningReverbDSP::reset() { pendingReset_.request(); }

void ChowningReverbDSP::process(FrameRange range) noexcept {
    // Leaves the output untouched while either record is empty.
    if (!left_ || !right_) return;
    if (pendingReset_.take()) {
        left_.init(context);
        right_.init(context);
    }
    const StereoBuffers io = stereoBuffers();
    if (io.channels == 0) return;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float inLeft = io.in0[i];
        const float inRight = io.in1[i];
        sp_jcrev_compute(context, left_.get(), &inLeft, &io.out0[i]);
        if (io.out1) sp_jcrev_compute(context, right_.get(), &inRight, &io.out1[i]);
    }
    // Non-finite input would circulate in the combs for ever.
    if (!allFinite(io.out0, range)) left_.init(context);
    // Each side is tested alone, so a NaN on the right restarts the right module and keeps the
    // left one's tail.
    if (io.out1 && !allFinite(io.out1, range)) right_.init(context);
}

}  // namespace tessaly
