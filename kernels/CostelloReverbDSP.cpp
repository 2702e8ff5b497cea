/*
 * Feeds the output through one revsc module, with feedback and cutoff stepped each frame so that
 * glides are smooth. A reset is only requested by reset and is carried out by the next process
 * call, so the module's state is never cleared while it is computing.
 */
#include "kernels/CostelloReverbDSP.h"

namespace tessaly {

CostelloReverbDSP::CostelloReverbDSP() : SignalModuleDSPBase(1, true) {
    parameters[feedbackAddress] = &feedback_;
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
}

void CostelloReverbDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    revsc_.create(context);
    // A request left from before is dropped, as the module was just created.
    pendingReset_.clear();
}

void CostelloReverbDSP::deinit() {
    SignalModuleDSPBase::deinit();
    revsc_.destroy();
}

void CostelloReverbDSP::reset() {
    if (!isInitialized.load(std::memory_order_acquire) || !revsc_) return;
    pendingReset_.request();
}

void CostelloReverbDSP::process(FrameRange range) {
    // Same rate as the first initialisation, so the module keeps its buffer.
    if (pendingReset_.take()) revsc_.init(context);
    const StereoBuffers io = stereoBuffers();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        revsc_->feedback = feedback_.getAndStep();
        revsc_->lpfreq = cutoffFrequency_.getAndStep();
        io.compute(sp_revsc_compute, context, revsc_.get(), i);
    }
}

}  // namespace tessaly
