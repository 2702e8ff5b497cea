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
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        panst_->pan = pan_.getAndStep();
        io.compute(sp_panst_compute, context, panst_.get(), i);
    }
}

}  // namespace tessaly
