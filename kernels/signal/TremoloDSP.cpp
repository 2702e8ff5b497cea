/*
 * Multiplies the input by one minus the output of a wavetable oscillator that both channels share.
 * Control calls leave their work in swap_ and pendingReset_; process and advanceSilence pick it up
 * in the same order, beginRender first, then the reset, then the table pointers. Both have a
 * per-frame path for moving settings and a quick path for settled ones. They have to move the
 * phase alike, or the tremolo would jump after a silent stretch.
 */
#include "kernels/signal/TremoloDSP.h"

#include <algorithm>

namespace tessaly {

TremoloDSP::TremoloDSP() : SignalModuleDSPBase(1, true) {
    parameters[frequencyAddress] = &frequency_;
    parameters[depthAddress] = &depth_;
}

void TremoloDSP::init(int channels, double rate) {
    // Comes first because the oscillator and the published table are both set up with context.
    SignalModuleDSPBase::init(channels, rate);
    osc_.create(context, 0.0f);
    // A reset requested earlier has nothing left to do on a newly created oscillator.
    pendingReset_.clear();
    swap_.publish(context, storedWaveform_.data(), storedWaveform_.size());
}

void TremoloDSP::deinit() {
    SignalModuleDSPBase::deinit();
    osc_.destroy();
}

void TremoloDSP::reset() { pendingReset_.request(); }

void TremoloDSP::setWavetable(const float* table, size_t length, int) {
    if (!context) {
        storedWaveform_.assign(table, table + length);
        return;
    }
    // storedWaveform_ is left alone here, so the next init publishes the older stored table.
    swap_.publish(context, table, length);
}

void TremoloDSP::process(FrameRange range) noexcept {
    swap_.beginRender();
    if (pendingReset_.take()) osc_.init(context, 0.0f);
    const StereoBuffers io = stereoBuffers();
    const sp_ftbl* previous = swap_.previous();
    const sp_ftbl* current = swap_.current();
    if (!frequency_.active() && !depth_.active() && swap_.crossfade() >= 1.0 && current && io.channels > 0) {
        // Settled, the crossfade over: the previous table weighs nothing and the gain is 1 - q
        // exactly ((1 - 0) * 0 + 1 * (1 - q)). The oscillator runs in runs of frames.
        osc_->freq = frequency_.getAndStep();
        osc_->amp = depth_.getAndStep();
        constexpr uint32_t kRun = 64;
        float q[kRun];
        for (uint32_t from = range.start; from < range.start + range.count; from += kRun) {
            // The last run may be short: 150 frames go as 64, 64 and 22.
            const uint32_t count = std::min(kRun, range.start + range.count - from);
            sp_dynamicosc_compute_block(osc_.get(), current, q, count);
            for (uint32_t k = 0; k < count; ++k) {
                const double gain = 1.0 - double(q[k]);
                io.out0[from + k] = static_cast<float>(double(io.in0[from + k]) * gain);
                if (io.out1) io.out1[from + k] = static_cast<float>(double(io.in1[from + k]) * gain);
            }
        }
        return;
    }
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        osc_->freq = frequency_.getAndStep();
        osc_->amp = depth_.getAndStep();
        const double c = swap_.stepCrossfade();
        // Both start at 0 so that a missing table means no modulation: with neither table the gain
        // is (1 - c) + c = 1.
        float p = 0.0f;
        float q = 0.0f;
        // Once the crossfade is over the previous table weighs exactly nothing.
        if (previous && c < 1.0) sp_dynamicosc_compute(context, osc_.get(), previous, nullptr, &p, 0);
        // The last argument is 0 for the previous table and 1 for this one: the phase moves once
        // per frame, after both tables were read at the same point.
        if (current) sp_dynamicosc_compute(context, osc_.get(), current, nullptr, &q, 1);
        // With c = 0.25, p = 0.4 and q = 0.8 the gain is 0.6 * 0.75 + 0.25 * 0.2 = 0.5.
        const double gain = (1.0 - double(p)) * (1.0 - c) + c * (1.0 - double(q));
        // Placed after the steps above, so ramps, crossfade and phase move on even without
        // channels.
        if (io.channels == 0) continue;
        io.out0[i] = static_cast<float>(double(io.in0[i]) * gain);
        if (io.out1) io.out1[i] = static_cast<float>(double(io.in1[i]) * gain);
    }
}

// The phase moves on as process moves it: frame by frame while a setting glides or the tables
// crossfade, then a whole run in one step.
void TremoloDSP::advanceSilence(AUAudioFrameCount frames) noexcept {
    swap_.beginRender();
    if (pendingReset_.take()) osc_.init(context, 0.0f);
    const sp_ftbl* previous = swap_.previous();
    const sp_ftbl* current = swap_.current();
    uint32_t i = 0;
    for (float p = 0; i < frames && (frequency_.active() || depth_.active() || swap_.crossfade() < 1.0); ++i) {
        osc_->freq = frequency_.getAndStep();
        osc_->amp = depth_.getAndStep();
        swap_.stepCrossfade();
        if (previous) sp_dynamicosc_compute(context, osc_.get(), previous, nullptr, &p, 0);
        if (current) sp_dynamicosc_compute(context, osc_.get(), current, nullptr, &p, 1);
    }
    if (i == frames) return;
    osc_->freq = frequency_.getAndStep();
    osc_->amp = depth_.getAndStep();
    // If a crossfade ends after 200 of 512 frames, the other 312 are skipped here.
    if (current) sp_dynamicosc_skip(osc_.get(), current, frames - i);
}

}  // namespace tessaly
