/*
 * Modulates the input's volume with a wavetable oscillator: each frame is multiplied by one minus
 * the oscillator's output. Waveforms reach process through swap_, which supplies a previous and a
 * current table and the crossfade between them. reset only raises a flag, and process
 * re-initialises the oscillator at its next call.
 */
#include "kernels/TremoloDSP.h"

namespace tessaly {

TremoloDSP::TremoloDSP() : SignalModuleDSPBase(1, true) {
    parameters[frequencyAddress] = &frequency_;
    parameters[depthAddress] = &depth_;
}

TremoloDSP::~TremoloDSP() {
    if (osc_) sp_dynamicosc_destroy(&osc_);
}

void TremoloDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    if (osc_) sp_dynamicosc_destroy(&osc_);
    sp_dynamicosc_create(&osc_);
    sp_dynamicosc_init(context, osc_, 0.0f);
    resetPending_.store(false, std::memory_order_relaxed);
    // Needs the new context, so it follows the base init; it delivers a waveform that was set
    // before there was one.
    swap_.publish(context, storedWaveform_.data(), storedWaveform_.size());
}

void TremoloDSP::deinit() {
    SignalModuleDSPBase::deinit();
    if (osc_) sp_dynamicosc_destroy(&osc_);
}

void TremoloDSP::reset() {
    if (!isInitialized.load(std::memory_order_acquire) || !osc_) return;
    resetPending_.store(true, std::memory_order_release);
}

void TremoloDSP::setWavetable(const float* table, size_t length, int) {
    if (!context) {
        storedWaveform_.assign(table, table + length);
        return;
    }
    swap_.publish(context, table, length);
}

void TremoloDSP::process(FrameRange range) {
    swap_.beginRender();
    // Runs before the frame loop, so the oscillator never restarts in the middle of a range.
    if (resetPending_.exchange(false, std::memory_order_acq_rel)) sp_dynamicosc_init(context, osc_, 0.0f);
    const int channels = processedChannels();
    float* in0 = inputChannel(0, 0);
    float* out0 = outputChannel(0);
    float* in1 = channels > 1 ? inputChannel(0, 1) : nullptr;
    float* out1 = channels > 1 ? outputChannel(1) : nullptr;
    const sp_ftbl* previous = swap_.previous();
    const sp_ftbl* current = swap_.current();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        osc_->freq = frequency_.getAndStep();
        osc_->amp = depth_.getAndStep();
        const double c = swap_.stepCrossfade();
        float p = 0.0f;
        float q = 0.0f;
        if (previous) sp_dynamicosc_compute(context, osc_, previous, nullptr, &p, 0);
        if (current) sp_dynamicosc_compute(context, osc_, current, nullptr, &q, 1);
        // c moves the gain from the previous table to the current one: p 0.5, q 0.2 and c 0.25
        // give 0.375 + 0.2 = 0.575. A missing table leaves its output at 0, which counts as unity
        // gain.
        const double gain = (1.0 - double(p)) * (1.0 - c) + c * (1.0 - double(q));
        // Skipped only here, so the ramps, crossfade and oscillator still advance without
        // channels.
        if (channels == 0) continue;
        out0[i] = static_cast<float>(double(in0[i]) * gain);
        if (out1) out1[i] = static_cast<float>(double(in1[i]) * gain);
    }
}

}  // namespace tessaly
