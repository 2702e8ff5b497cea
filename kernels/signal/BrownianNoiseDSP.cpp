/*
 * Computes one channel of noise, scales it by a ramped amplitude and copies it to the other
 * channels.
 */
#include "kernels/signal/BrownianNoiseDSP.h"

namespace tessaly {

BrownianNoiseDSP::BrownianNoiseDSP() : SignalModuleDSPBase(0, true) { parameters[amplitudeAddress] = &amplitude_; }

void BrownianNoiseDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    module_.create(context);
    pendingReset_.clear();
}

void BrownianNoiseDSP::deinit() {
    SignalModuleDSPBase::deinit();
    module_.destroy();
}

void BrownianNoiseDSP::reset() { pendingReset_.request(); }

void BrownianNoiseDSP::process(FrameRange range) noexcept {
    // Returns before the reset is taken, so a request stays pending until a call can render.
    if (!module_ || channelCount < 1) return;
    if (pendingReset_.take()) module_.init(context);
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float a = amplitude_.getAndStep();
        sp_brown_compute(context, module_.get(), nullptr, &out[i]);
        // Scaling follows the module, so amplitude 0 mutes the output while the walk runs on.
        out[i] *= a;
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
