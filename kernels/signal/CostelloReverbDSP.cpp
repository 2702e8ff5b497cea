#include "kernels/signal/CostelloReverbDSP.h"

#include <cmath>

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

void CostelloReverbDSP::reset() { pendingReset_.request(); }

void CostelloReverbDSP::process(FrameRange range) noexcept {
    // Same rate as the first initialisation, so the module keeps its buffer.
    if (pendingReset_.take()) revsc_.init(context);
    const StereoBuffers io = stereoBuffers();
    const uint32_t end = range.start + range.count;
    uint32_t i = range.start;
    // Frame by frame while a setting glides, then the rest of the call in one run.
    for (; i < end && (feedback_.active() || cutoffFrequency_.active()); ++i) {
        revsc_->feedback = feedback_.getAndStep();
        revsc_->lpfreq = cutoffFrequency_.getAndStep();
        io.compute(sp_revsc_compute, context, revsc_.get(), i);
    }
    if (i < end && io.channels > 0) {
        revsc_->feedback = feedback_.current();
        revsc_->lpfreq = cutoffFrequency_.current();
        sp_revsc_compute_block(context, revsc_.get(), io.in0 + i, io.in1 + i, io.out0 + i, io.out1 ? io.out1 + i : nullptr,
                               end - i);
    }
    // A sample that was not finite reaches the filters once it is read back from its line; the
    // lines are cleared then, so nothing of it stays in the network.
    bool finite = true;
    for (const sp_revsc_dl& line : revsc_->delayLines) finite = finite && std::isfinite(line.filterState);
    if (!finite) revsc_.init(context);
}

void CostelloReverbDSP::advanceSilence(AUAudioFrameCount frames) noexcept {
    if (pendingReset_.take()) revsc_.init(context);
    uint32_t i = 0;
    const float zero = 0;
    for (float out1 = 0, out2 = 0; i < frames && (feedback_.active() || cutoffFrequency_.active()); ++i) {
        revsc_->feedback = feedback_.getAndStep();
        revsc_->lpfreq = cutoffFrequency_.getAndStep();
        sp_revsc_compute(context, revsc_.get(), &zero, &zero, &out1, &out2);
    }
    if (i == frames) return;
    revsc_->feedback = feedback_.current();
    revsc_->lpfreq = cutoffFrequency_.current();
    sp_revsc_skip(context, revsc_.get(), frames - i);
}

}  // namespace tessaly
