#include "kernels/KorgLowPassFilterDSP.h"

namespace tessaly {

KorgLowPassFilterDSP::KorgLowPassFilterDSP() : SignalModuleDSPBase(1, true) {
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
    parameters[resonanceAddress] = &resonance_;
    parameters[saturationAddress] = &saturation_;
}

void KorgLowPassFilterDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    left_.create(context);
    right_.create(context);
}

void KorgLowPassFilterDSP::deinit() {
    SignalModuleDSPBase::deinit();
    left_.destroy();
    right_.destroy();
}

void KorgLowPassFilterDSP::reset() {
    if (!isInitialized.load(std::memory_order_acquire) || !left_ || !right_) return;
    left_.init(context);
    right_.init(context);
}

void KorgLowPassFilterDSP::process(FrameRange range) {
    const StereoBuffers io = stereoBuffers();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float cutoff = cutoffFrequency_.getAndStep() + -0.0001f;
        const float resonance = resonance_.getAndStep();
        const float saturation = saturation_.getAndStep();
        left_->cutoff = right_->cutoff = cutoff;
        left_->resonance = right_->resonance = resonance;
        left_->saturation = right_->saturation = saturation;
        if (io.channels == 0) continue;
        const float x0 = io.in0[i];
        if (io.channels > 1) {
            const float x1 = io.in1[i];
            sp_wpkorg35_compute(context, left_.get(), &x0, &io.out0[i]);
            sp_wpkorg35_compute(context, right_.get(), &x1, &io.out1[i]);
        } else {
            sp_wpkorg35_compute(context, left_.get(), &x0, &io.out0[i]);
        }
    }
}

}  // namespace tessaly
