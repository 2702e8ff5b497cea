/*
 * Runs each channel through one biquad whose coefficients follow the current parameter values.
 * Every render call first compares those values with the ones last designed from and redesigns on
 * a difference, then filters the whole call with fixed coefficients. The subclasses supply only
 * the design step, turning their parameters into the terms the coefficient formulas take.
 */
#include "platform/effects/FilterUnits.h"

#include <cmath>

namespace platform {

void BiquadFilterDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    // The sample rate may have changed while the parameters did not, so the comparison alone would
    // keep stale coefficients.
    designed_ = false;
    redesignIfChanged();
    reset();
}

// Clears the recursion only; the coefficients stay valid.
void BiquadFilterDSP::reset() {
    for (auto& s : state_) s.reset();
}

// The comparison is exact, so during a glide each call that sees a new value redesigns, and
// settled parameters cost only the comparison.
void BiquadFilterDSP::redesignIfChanged() noexcept {
    const size_t n = parameters().size();
    bool changed = !designed_;
    for (size_t i = 0; i < n && !changed; ++i) changed = value(i) != designedFrom_[i];
    if (!changed) return;
    for (size_t i = 0; i < n; ++i) designedFrom_[i] = value(i);
    coefficients_ = design(sampleRate());
    designed_ = true;
}

void BiquadFilterDSP::render(const float* const* in, float* const* out, uint32_t frames) noexcept {
    redesignIfChanged();
    // Local copies of coefficients and state cannot alias the output floats, so the loop need not
    // reload them after each store.
    const BiquadCoefficients c = coefficients_;
    if (channelCount() == 2) {
        // Both channels in one loop: each recursion waits on its own last frame, so the two overlap.
        BiquadState a = state_[0], b = state_[1];
        const float *x0 = in[0], *x1 = in[1];
        float *y0 = out[0], *y1 = out[1];
        for (uint32_t i = 0; i < frames; ++i) {
            // Both inputs are read before either output is written, which keeps in-place buffers
            // correct.
            const float l = x0[i], r = x1[i];
            y0[i] = a.tick(c, l);
            y1[i] = b.tick(c, r);
        }
        for (BiquadState* s : {&a, &b})
            if (!std::isfinite(s->z1) || !std::isfinite(s->z2)) s->reset();
        state_[0] = a;
        state_[1] = b;
        return;
    }
    for (uint32_t ch = 0; ch < channelCount(); ++ch) {
        BiquadState s = state_[ch];
        const float* x = in[ch];
        float* y = out[ch];
        for (uint32_t i = 0; i < frames; ++i) y[i] = s.tick(c, x[i]);
        // A sample that was not finite must not stay in the recursion.
        if (!std::isfinite(s.z1) || !std::isfinite(s.z2)) s.reset();
        state_[ch] = s;
    }
}

namespace {
// The resonance is the gain at the cutoff frequency, which equals Q for these sections.
double resonanceQ(float resonanceDb) noexcept { return std::pow(10.0, resonanceDb / 20.0); }
}  // namespace

// A resonance of 0 dB gives Q 1, and 20 dB gives Q 10.
BiquadCoefficients HighPassFilterDSP::design(double sampleRate) const noexcept {
    return BiquadCoefficients::highPass(sampleRate, value(cutoffFrequency), resonanceQ(value(resonance)));
}

BiquadCoefficients LowPassFilterDSP::design(double sampleRate) const noexcept {
    return BiquadCoefficients::lowPass(sampleRate, value(cutoffFrequency), resonanceQ(value(resonance)));
}

// Cents become octaves at 1200 to the octave: 600 cents is half an octave.
BiquadCoefficients BandPassFilterDSP::design(double sampleRate) const noexcept {
    return BiquadCoefficients::bandPass(sampleRate, value(centerFrequency), value(bandwidth) / 1200.0);
}

// The gain is handed over in dB, unconverted.
BiquadCoefficients HighShelfFilterDSP::design(double sampleRate) const noexcept {
    return BiquadCoefficients::highShelf(sampleRate, value(cutOffFrequency), value(gain));
}

BiquadCoefficients LowShelfFilterDSP::design(double sampleRate) const noexcept {
    return BiquadCoefficients::lowShelf(sampleRate, value(cutoffFrequency), value(gain));
}

BiquadCoefficients ParametricEQDSP::design(double sampleRate) const noexcept {
    return BiquadCoefficients::peaking(sampleRate, value(centerFreq), value(q), value(gain));
}

}  // namespace platform
