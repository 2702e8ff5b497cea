/*
 * Plays a tone that morphs between four tables, rendering channel 0 and copying it to the rest.
 * Stored waveforms become tables in init, and the module reads them through the pointers in
 * built_, so those must outlive the oscillator's use of them. Resets are requested from outside
 * and carried out in process.
 */
#include "kernels/signal/MorphingOscillatorDSP.h"

#include <algorithm>

namespace tessaly {

MorphingOscillatorDSP::MorphingOscillatorDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void MorphingOscillatorDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    for (size_t k = 0; k < tables_.size(); ++k) built_[k] = tables_[k].build(context);
    // Comparing with the first length is enough: if all equal it, all equal each other.
    tablesMatch_ =
        std::all_of(built_.begin(), built_.end(), [this](const sp_ftbl* t) { return t->size == built_[0]->size; });
    osc_.create(context, built_.data(), kTableCount, 0.0f);
    pendingReset_.clear();
}

void MorphingOscillatorDSP::deinit() {
    SignalModuleDSPBase::deinit();
    osc_.destroy();
    for (StoredTable& table : tables_) table.destroy();
    // The tables are gone, so no pointer to them may remain.
    built_.fill(nullptr);
}

void MorphingOscillatorDSP::reset() { pendingReset_.request(); }

void MorphingOscillatorDSP::setWavetable(const float* table, size_t length, int index) {
    if (index < 0 || index >= kTableCount) return;
    tables_[size_t(index)].store(table, length);
    reset();
}

void MorphingOscillatorDSP::process(FrameRange range) noexcept {
    if (!osc_ || channelCount < 1) return;
    // With matching tables the module's init only sets fields: nothing is printed or allocated.
    if (pendingReset_.take() && tablesMatch_) osc_.init(context, built_.data(), kTableCount, 0.0f);
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float amplitude = parameters_[amplitudeAddress].getAndStep();
        const float index = parameters_[indexAddress].getAndStep();
        osc_->freq = stepDetunedFrequency<MorphingOscillatorDSP>(parameters_);
        osc_->amp = amplitude;
        // Scales the index to the module's 0 ... 1 range: 1.5 becomes 0.5, halfway through the
        // tables.
        osc_->wtpos = index / 3.0f;
        // The ramps have already stepped, so glides keep their time even while the output is
        // silent.
        if (tablesMatch_)
            sp_oscmorph_compute(context, osc_.get(), nullptr, &out[i]);
        else
            out[i] = 0.0f;
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
