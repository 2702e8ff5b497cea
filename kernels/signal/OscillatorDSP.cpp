/*
 * Plays one stored waveform as a tone, computing channel 0 and copying it to the others. Storing a
 * waveform and building the table from it are separate steps.
 */
#include "kernels/signal/OscillatorDSP.h"

namespace tessaly {

OscillatorDSP::OscillatorDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void OscillatorDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    osc_.create(context, table_.build(context), 0.0f);
    pendingReset_.clear();
}

void OscillatorDSP::deinit() {
    SignalModuleDSPBase::deinit();
    // The oscillator goes first, since it reads the table.
    osc_.destroy();
    table_.destroy();
}

void OscillatorDSP::reset() { pendingReset_.request(); }

void OscillatorDSP::setWavetable(const float* table, size_t length, int) {
    table_.store(table, length);
    reset();
}

void OscillatorDSP::process(FrameRange range) noexcept {
    if (!osc_ || channelCount < 1) return;
    // Restarts on the table built at init, not on a waveform stored since.
    if (pendingReset_.take()) osc_.init(context, table_.table(), 0.0f);
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float amplitude = parameters_[amplitudeAddress].getAndStep();
        // For example, frequency 440, multiplier 1 and offset 2 give 442.
        osc_->freq = stepDetunedFrequency<OscillatorDSP>(parameters_);
        osc_->amp = amplitude;
        sp_osc_compute(context, osc_.get(), nullptr, &out[i]);
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
