/*
 * Places the input between left and right, with separate paths for a moving and a resting
 * position. A requested reset runs before either path.
 */
#include "kernels/signal/PannerDSP.h"

namespace tessaly {

PannerDSP::PannerDSP() : SignalModuleDSPBase(1, true) { parameters[panAddress] = &pan_; }

void PannerDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    panst_.create(context);
    pendingReset_.clear();
}

void PannerDSP::deinit() {
    SignalModuleDSPBase::deinit();
    panst_.destroy();
}

void PannerDSP::reset() { pendingReset_.request(); }

void PannerDSP::process(FrameRange range) noexcept {
    if (pendingReset_.take()) panst_.init(context);
    const StereoBuffers io = stereoBuffers();
    const uint32_t end = range.start + range.count;
    uint32_t i = range.start;
    // Frame by frame while the position glides, then the rest of the call in one run.
    for (; i < end && pan_.active(); ++i) {
        panst_->pan = pan_.getAndStep();
        io.compute(sp_panst_compute, context, panst_.get(), i);
    }
    // With start 0, 512 frames and a glide over after 100, i is 100 here and the block takes the
    // other 412.
    if (i < end && io.channels > 0) {
        panst_->pan = pan_.current();
        // A missing second output must stay null rather than be offset by i.
        sp_panst_compute_block(context, panst_.get(), io.in0 + i, io.in1 + i, io.out0 + i, io.out1 ? io.out1 + i : nullptr,
                               end - i);
    }
}

}  // namespace tessaly
