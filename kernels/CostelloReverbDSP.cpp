#include "kernels/CostelloReverbDSP.h"

namespace tessaly {

CostelloReverbDSP::CostelloReverbDSP() : SignalModuleDSPBase(1, true) {
    parameters[feedbackAddress] = &feedback_;
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
}

CostelloReverbDSP::~CostelloReverbDSP() {
    if (revsc_) sp_revsc_destroy(&revsc_);
}

void CostelloReverbDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    if (revsc_) sp_revsc_destroy(&revsc_);
    sp_revsc_create(&revsc_);
    sp_revsc_init(context, revsc_);
    resetPending_.store(false, std::memory_order_relaxed);
}

void CostelloReverbDSP::deinit() {
    SignalModuleDSPBase::deinit();
    if (revsc_) sp_revsc_destroy(&revsc_);
}

void CostelloReverbDSP::reset() {
    if (!isInitialized.load(std::memory_order_acquire) || !revsc_) return;
    resetPending_.store(true, std::memory_order_release);
}

void CostelloReverbDSP::process(FrameRange range) {
    // Same rate as the first initialisation, so the module keeps its buffer.
    if (resetPending_.exchange(false, std::memory_order_acq_rel)) sp_revsc_init(context, revsc_);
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
        sp_revsc_compute(context, revsc_, &left, &right, &outLeft, &outRight);
        out0[i] = outLeft;
        if (out1) out1[i] = outRight;
    }
}

}  // namespace tessaly
