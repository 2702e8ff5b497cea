/*
 * Renders a band-limited pulse on channel 0 and copies it to the other channels. Resets wait for
 * process, which also feeds the module its ramped settings for each frame.
 */
#include "kernels/signal/PWMOscillatorDSP.h"

#include "kernels/signal/StoredTable.h"

namespace tessaly {

PWMOscillatorDSP::PWMOscillatorDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void PWMOscillatorDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    square_.create(context);
    pendingReset_.clear();
}

void PWMOscillatorDSP::deinit() {
    SignalModuleDSPBase::deinit();
    square_.destroy();
}

void PWMOscillatorDSP::reset() { pendingReset_.request(); }

void PWMOscillatorDSP::process(FrameRange range) noexcept {
    // Returning before take() keeps a request pending; a following init then drops it.
    if (!square_ || channelCount < 1) return;
    // The module keeps its engine: clearing it allocates nothing.
    if (pendingReset_.take()) square_.init(context);
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        // The module holds pointers to its settings, so the values are written through them before
        // each compute.
        const float amplitude = parameters_[amplitudeAddress].getAndStep();
        const float width = parameters_[pulseWidthAddress].getAndStep();
        *square_->freq = stepDetunedFrequency<PWMOscillatorDSP>(parameters_);
        *square_->amp = amplitude;
        *square_->width = width;
        sp_blsquare_compute(context, square_.get(), nullptr, &out[i]);
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
