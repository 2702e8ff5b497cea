#include "kernels/signal/KorgLowPassFilterDSP.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {
// Once the input falls silent, the trapezoidal stages freeze just above the smallest normal float:
// their per-sample change, G times the state, is flushed to zero. States this small (-600 dB) are
// cleared so that the tail ends in exact zeros. A state that is not finite is cleared as well.
constexpr float kSilentState = 1e-30f;

void settle(float& state) noexcept {
    if (!(std::fabs(state) >= kSilentState)) state = 0.0f;
}

void settle(sp_wpkorg35& p) noexcept {
    if (!std::isfinite(p.lpf1State) || !std::isfinite(p.lpf2State) || !std::isfinite(p.hpfState)) {
        p.lpf1State = p.lpf2State = p.hpfState = 0.0f;
        return;
    }
    settle(p.lpf1State);
    settle(p.lpf2State);
    settle(p.hpfState);
}
}  // namespace

KorgLowPassFilterDSP::KorgLowPassFilterDSP() : SignalModuleDSPBase(1, true) {
    parameters[cutoffFrequencyAddress] = &cutoffFrequency_;
    parameters[resonanceAddress] = &resonance_;
    parameters[saturationAddress] = &saturation_;
}

void KorgLowPassFilterDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    left_.create(context);
    right_.create(context);
    pendingReset_.clear();
    maximumCutoff_ = kMaximumCutoffRatio * static_cast<float>(context->sr);
}

void KorgLowPassFilterDSP::deinit() {
    SignalModuleDSPBase::deinit();
    left_.destroy();
    right_.destroy();
}

void KorgLowPassFilterDSP::reset() { pendingReset_.request(); }

void KorgLowPassFilterDSP::process(FrameRange range) noexcept {
    if (pendingReset_.take()) {
        left_.init(context);
        right_.init(context);
    }
    const StereoBuffers io = stereoBuffers();
    const uint32_t end = range.start + range.count;
    uint32_t i = range.start;
    // Frame by frame while a setting glides, then the rest of the call in one run.
    for (; i < end && (cutoffFrequency_.active() || resonance_.active() || saturation_.active()); ++i) {
        const float cutoff = std::min(cutoffFrequency_.getAndStep() + -0.0001f, maximumCutoff_);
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
    if (i < end) {
        left_->cutoff = right_->cutoff = std::min(cutoffFrequency_.current() + -0.0001f, maximumCutoff_);
        left_->resonance = right_->resonance = resonance_.current();
        left_->saturation = right_->saturation = saturation_.current();
        if (io.channels > 1)
            sp_wpkorg35_compute_pair(context, left_.get(), right_.get(), io.in0 + i, io.in1 + i, io.out0 + i,
                                     io.out1 + i, end - i);
        else if (io.channels == 1)
            sp_wpkorg35_compute_block(context, left_.get(), io.in0 + i, io.out0 + i, end - i);
    }
    settle(*left_.get());
    settle(*right_.get());
}

}  // namespace tessaly
