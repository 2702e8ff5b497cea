#include "kernels/CostelloReverbDSP.h"

namespace tessaly {

CostelloReverbDSP::CostelloReverbDSP() : SignalModuleDSPBase(1, true) {
    parameters[feedbackAddress] = &feedback_;
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
}

void CostelloReverbDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    revsc_.create(context);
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
    const int channels = processedChannels();
    float* in0 = inputChannel(0, 0);
    float* out0 = outputChannel(0);
    float* in1 = channels > 1 ? inputChannel(0, 1) : in0;
    float* out1 = channels > 1 ? outputChannel(1) : nullptr;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        revsc_->feedback = feedback_.getAndStep();
        revsc_->lpfreq = cutoffFrequency_.getAndStep();
        if (channels == 0) continue;
        const float left = in0[i];
        const float right = in1[i];
        float outLeft = 0.0f;
        float outRight = 0.0f;
        sp_revsc_compute(context, revsc_.get(), &left, &right, &outLeft, &outRight);
        out0[i] = outLeft;
        if (out1) out1[i] = outRight;
    }
}

}  // namespace tessaly
