/*
 * Fills channel 0 with noise at a ramped amplitude and copies it to the other channels.
 */
#include "kernels/signal/WhiteNoiseDSP.h"

namespace tessaly {

WhiteNoiseDSP::WhiteNoiseDSP() : SignalModuleDSPBase(0, true) { parameters[amplitudeAddress] = &amplitude_; }

void WhiteNoiseDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    module_.create(context);
    // The module has just been created, so an older reset request is dropped.
    pendingReset_.clear();
}

void WhiteNoiseDSP::deinit() {
    SignalModuleDSPBase::deinit();
    module_.destroy();
}

void WhiteNoiseDSP::reset() { pendingReset_.request(); }

void WhiteNoiseDSP::process(FrameRange range) noexcept {
    if (!module_ || channelCount < 1) return;
    // Taken after the check above, so a request outlasts a call that cannot render.
    if (pendingReset_.take()) module_.init(context);
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        module_->amp = amplitude_.getAndStep();
        sp_noise_compute(context, module_.get(), nullptr, &out[i]);
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
