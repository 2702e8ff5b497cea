/*
 * Pans both channels through a single module, giving it a new ramp value before each frame is
 * computed.
 */
#include "kernels/PannerDSP.h"

namespace tessaly {

PannerDSP::PannerDSP() : SignalModuleDSPBase(1, true) { parameters[panAddress] = &pan_; }

void PannerDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    panst_.create(context);
}

void PannerDSP::deinit() {
    SignalModuleDSPBase::deinit();
    panst_.destroy();
}

void PannerDSP::reset() {
    // Without an initialised kernel and an existing module there is nothing to re-initialise, so
    // the call has no effect.
    if (!isInitialized.load(std::memory_order_acquire) || !panst_) return;
    panst_.init(context);
}

void PannerDSP::process(FrameRange range) {
    const StereoBuffers io = stereoBuffers();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        panst_->pan = pan_.getAndStep();
        io.compute(sp_panst_compute, context, panst_.get(), i);
    }
}

}  // namespace tessaly
