/*
 * Generates an FM tone on channel 0 and clones it to the others, with five settings stepped per
 * frame. The oscillator is set up with the table, so init builds the table first and deinit
 * destroys it last.
 */
#include "kernels/signal/FMOscillatorDSP.h"

namespace tessaly {

FMOscillatorDSP::FMOscillatorDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void FMOscillatorDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    fosc_.create(context, table_.build(context));
    pendingReset_.clear();
}

void FMOscillatorDSP::deinit() {
    SignalModuleDSPBase::deinit();
    fosc_.destroy();
    table_.destroy();
}

void FMOscillatorDSP::reset() { pendingReset_.request(); }

void FMOscillatorDSP::setWavetable(const float* table, size_t length, int) {
    // Only the stored waveform changes here; the reset restarts the phases on the table already
    // built.
    table_.store(table, length);
    reset();
}

void FMOscillatorDSP::process(FrameRange range) noexcept {
    if (!fosc_ || channelCount < 1) return;
    // Reuses the table from the last init, so no table is built during rendering.
    if (pendingReset_.take()) fosc_.init(context, table_.table());
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        fosc_->freq = parameters_[baseFrequencyAddress].getAndStep();
        fosc_->car = parameters_[carrierMultiplierAddress].getAndStep();
        fosc_->mod = parameters_[modulatingMultiplierAddress].getAndStep();
        fosc_->indx = parameters_[modulationIndexAddress].getAndStep();
        fosc_->amp = parameters_[amplitudeAddress].getAndStep();
        sp_fosc_compute(context, fosc_.get(), nullptr, &out[i]);
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
