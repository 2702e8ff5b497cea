/*
 * Plays one oscillator through two tables, the outgoing and the incoming, and mixes the results by
 * a crossfade weight stepped per frame. setWavetable publishes new tables through swap_, and
 * process calls beginRender before it reads previous and current.
 */
#include "kernels/signal/DynamicOscillatorDSP.h"

#include "kernels/signal/StoredTable.h"

namespace tessaly {

DynamicOscillatorDSP::DynamicOscillatorDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void DynamicOscillatorDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    osc_.create(context, 0.0f);
    pendingReset_.clear();
    swap_.publish(context, storedWaveform_.data(), storedWaveform_.size());
}

void DynamicOscillatorDSP::deinit() {
    SignalModuleDSPBase::deinit();
    osc_.destroy();
}

void DynamicOscillatorDSP::reset() { pendingReset_.request(); }

void DynamicOscillatorDSP::setWavetable(const float* table, size_t length, int) {
    // Without a context there is nothing to publish to yet; init publishes the stored copy.
    if (!context) {
        storedWaveform_ = finiteCopy(table, length);
        return;
    }
    const std::vector<float> values = finiteCopy(table, length);
    swap_.publish(context, values.data(), values.size());
}

void DynamicOscillatorDSP::process(FrameRange range) noexcept {
    // Comes before the early return, so the swap is told of the render call even when nothing is
    // rendered.
    swap_.beginRender();
    if (!osc_ || channelCount < 1) return;
    if (pendingReset_.take()) osc_.init(context, 0.0f);
    const sp_ftbl* previous = swap_.previous();
    const sp_ftbl* current = swap_.current();
    float* out = outputChannel(0);
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        const float amplitude = parameters_[amplitudeAddress].getAndStep();
        osc_->freq = stepDetunedFrequency<DynamicOscillatorDSP>(parameters_);
        osc_->amp = amplitude;
        const double c = swap_.stepCrossfade();
        float p = 0.0f;
        float q = 0.0f;
        if (previous) sp_dynamicosc_compute(context, osc_.get(), previous, nullptr, &p, 0);
        if (current) sp_dynamicosc_compute(context, osc_.get(), current, nullptr, &q, 1);
        // A missing table leaves its sample at 0. With c = 0.25, p = 0.4 and q = 0.8 the output is
        // 0.3 + 0.2 = 0.5.
        out[i] = static_cast<float>(double(p) * (1.0 - c) + c * double(q));
    }
    cloneFirstChannel(range);
}

}  // namespace tessaly
