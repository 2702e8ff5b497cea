/*
 * Renders one FM voice into channel 0 and then hands the frames to cloneFirstChannel for the
 * others. setWavetable keeps a finite copy of the waveform, init copies it into a table and
 * creates the oscillator on that table, and process steps five ramps per frame. reset only raises
 * a flag, which process takes at the start of a later run.
 */
#include "kernels/FMOscillatorDSP.h"

#include <algorithm>

#include "kernels/KernelChecks.h"

namespace tessaly {

FMOscillatorDSP::FMOscillatorDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

FMOscillatorDSP::~FMOscillatorDSP() { sp_ftbl_destroy(&table_); }

void FMOscillatorDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    // Releases the table of an earlier init before its pointer is overwritten.
    sp_ftbl_destroy(&table_);
    sp_ftbl_create(context, &table_, storedWaveform_.size());
    std::copy(storedWaveform_.begin(), storedWaveform_.end(), table_->tbl);
    fosc_.create(context, table_);
    pendingReset_.clear();
}

void FMOscillatorDSP::deinit() {
    SignalModuleDSPBase::deinit();
    // The oscillator was created on the table, so it goes first.
    fosc_.destroy();
    sp_ftbl_destroy(&table_);
}

void FMOscillatorDSP::reset() { pendingReset_.request(); }

void FMOscillatorDSP::setWavetable(const float* table, size_t length, int) {
    storedWaveform_ = finiteCopy(table, length);
    reset();
}

void FMOscillatorDSP::process(FrameRange range) noexcept {
    // An early return leaves a requested reset pending.
    if (!fosc_ || channelCount < 1) return;
    if (pendingReset_.take()) fosc_.init(context, table_);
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
