/*
 * Produces a tone by bending the phase with which a stored waveform is read. For each frame a
 * phasor gives the phase, pdhalf warps it and tabread looks up the sample, which is then scaled
 * and written to channel 0. The other channels receive a copy.
 */
#include "kernels/signal/PhaseDistortionOscillatorDSP.h"

namespace tessaly {

PhaseDistortionOscillatorDSP::PhaseDistortionOscillatorDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void PhaseDistortionOscillatorDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    // An empty table has no first entry to repeat, hence the size test below.
    sp_ftbl* table = table_.build(context);
    // The read after the last entry goes on to the first, not to 0: no step once a cycle.
    if (table->size > 0) table->tbl[table->size] = table->tbl[0];
    pdhalf_.create(context);
    tabread_.create(context, table, 1);
    phasor_.create(context, 0.0f);
    pendingReset_.clear();
}

void PhaseDistortionOscillatorDSP::deinit() {
    SignalModuleDSPBase::deinit();
    phasor_.destroy();
    pdhalf_.destroy();
    tabread_.destroy();
    // Destroyed last because tabread was created on this table.
    table_.destroy();
}

void PhaseDistortionOscillatorDSP::reset() { pendingReset_.request(); }

void PhaseDistortionOscillatorDSP::setWavetable(const float* table, size_t length, int) {
    table_.store(table, length);
    reset();
}

void PhaseDistortionOscillatorDSP::process(FrameRange range) noexcept {
    if (!phasor_ || channelCount < 1) return;
    // Only the warping stage is initialised again; the phasor runs on from its present phase.
    if (pendingReset_.take()) pdhalf_.init(context);
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float gain = parameters_[amplitudeAddress].getAndStep();
        const float distortion = parameters_[phaseDistortionAddress].getAndStep();
        phasor_->freq = stepDetunedFrequency<PhaseDistortionOscillatorDSP>(parameters_);
        pdhalf_->amount = distortion;
        float phase = 0.0f;
        sp_phasor_compute(context, phasor_.get(), nullptr, &phase);
        float warped = 0.0f;
        sp_pdhalf_compute(context, pdhalf_.get(), &phase, &warped);
        // The three computes must keep this order, each taking the result of the one before within
        // the same frame.
        tabread_->index = warped;
        float sample = 0.0f;
        sp_tabread_compute(context, tabread_.get(), nullptr, &sample);
        // The gain acts on the finished sample, so it does not alter the warping.
        out[i] = sample * gain;
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
