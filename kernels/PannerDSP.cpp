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
    if (!isInitialized.load(std::memory_order_acquire) || !panst_) return;
    panst_.init(context);
}

void PannerDSP::process(FrameRange range) {
    const int channels = processedChannels();
    float* in0 = inputChannel(0, 0);
    float* out0 = outputChannel(0);
    float* in1 = channels > 1 ? inputChannel(0, 1) : in0;
    float* out1 = channels > 1 ? outputChannel(1) : nullptr;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        panst_->pan = pan_.getAndStep();
        if (channels == 0) continue;
        const float left = in0[i];
        const float right = in1[i];
        float outLeft = 0.0f;
        float outRight = 0.0f;
        sp_panst_compute(context, panst_.get(), &left, &right, &outLeft, &outRight);
        out0[i] = outLeft;
        if (out1) out1[i] = outRight;
    }
}

}  // namespace tessaly
