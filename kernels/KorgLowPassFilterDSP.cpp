/*
 * Runs each channel through its own Korg 35 record, with both records given the same ramp values
 * every frame. init creates the records, reset raises a flag, and process takes that flag before
 * touching any sample. At the end of each run a record with non-finite state is cleared, so the
 * next run starts from finite values.
 */
#include "kernels/KorgLowPassFilterDSP.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {
// These three values carry over from one sample to the next.
bool isFinite(const sp_wpkorg35& p) noexcept {
    return std::isfinite(p.lpf1State) && std::isfinite(p.lpf2State) && std::isfinite(p.hpfState);
}
void clearState(sp_wpkorg35& p) noexcept { p.lpf1State = p.lpf2State = p.hpfState = 0.0f; }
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
    // The records are new, so an earlier request has nothing left to clear.
    pendingReset_.clear();
    // Reads the rate from the context, so it must follow the base class init.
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
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        // The ramps advance before the channel check, so they keep pace with the frames even when
        // there are no channels. The upper bound follows the sample rate.
        const float cutoff = std::min(cutoffFrequency_.getAndStep() + -0.0001f, maximumCutoff_);
        const float resonance = resonance_.getAndStep();
        const float saturation = saturation_.getAndStep();
        left_->cutoff = right_->cutoff = cutoff;
        left_->resonance = right_->resonance = resonance;
        left_->saturation = right_->saturation = saturation;
        if (io.channels == 0) continue;
        const float x0 = io.in0[i];
        if (io.channels > 1) {
            // Both inputs are read before either output is written, since in-place processing may
            // share the buffers.
            const float x1 = io.in1[i];
            sp_wpkorg35_compute(context, left_.get(), &x0, &io.out0[i]);
            sp_wpkorg35_compute(context, right_.get(), &x1, &io.out1[i]);
        } else {
            sp_wpkorg35_compute(context, left_.get(), &x0, &io.out0[i]);
        }
    }
    // A sample that was not finite must not stay in the loop.
    if (!isFinite(*left_.get())) clearState(*left_.get());
    if (!isFinite(*right_.get())) clearState(*right_.get());
}

}  // namespace tessaly
