#include "platform/effects/FilterUnits.h"

#include <cmath>

namespace platform {

using U = EffectParameterUnit;

const std::array<EffectParameterSpec, 2> HighPassFilterDSP::kParameters{{
    {0, "cutoffFrequency", "Cutoff Frequency", 10.0f, 22050.0f, 6900.0f, U::hertz},
    {1, "resonance", "Resonance", -20.0f, 40.0f, 0.0f, U::decibels},
}};

const std::array<EffectParameterSpec, 2> LowPassFilterDSP::kParameters{{
    {0, "cutoffFrequency", "Cutoff Frequency", 10.0f, 22050.0f, 6900.0f, U::hertz},
    {1, "resonance", "Resonance", -20.0f, 40.0f, 0.0f, U::decibels},
}};

const std::array<EffectParameterSpec, 2> BandPassFilterDSP::kParameters{{
    {0, "centerFrequency", "Center Frequency", 20.0f, 22050.0f, 5000.0f, U::hertz},
    {1, "bandwidth", "Bandwidth", 100.0f, 12000.0f, 600.0f, U::cents},
}};

const std::array<EffectParameterSpec, 2> HighShelfFilterDSP::kParameters{{
    {0, "cutOffFrequency", "Cut Off Frequency", 10000.0f, 22050.0f, 10000.0f, U::hertz},
    {1, "gain", "Gain", -40.0f, 40.0f, 0.0f, U::decibels},
}};

const std::array<EffectParameterSpec, 2> LowShelfFilterDSP::kParameters{{
    {0, "cutoffFrequency", "Cutoff Frequency", 10.0f, 200.0f, 80.0f, U::hertz},
    {1, "gain", "Gain", -40.0f, 40.0f, 0.0f, U::decibels},
}};

const std::array<EffectParameterSpec, 3> ParametricEQDSP::kParameters{{
    {0, "centerFreq", "Center Freq", 20.0f, 22050.0f, 2000.0f, U::hertz},
    {1, "q", "Q", 0.1f, 20.0f, 1.0f, U::hertz},
    {2, "gain", "Gain", -20.0f, 20.0f, 0.0f, U::decibels},
}};

void BiquadFilterDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    designed_ = false;
    redesignIfChanged();
    reset();
}

void BiquadFilterDSP::reset() {
    for (auto& s : state_) s.reset();
}

void BiquadFilterDSP::redesignIfChanged() {
    const size_t n = parameters().size();
    bool changed = !designed_;
    for (size_t i = 0; i < n && !changed; ++i) changed = value(i) != designedFrom_[i];
    if (!changed) return;
    for (size_t i = 0; i < n; ++i) designedFrom_[i] = value(i);
    coefficients_ = design(sampleRate());
    designed_ = true;
}

void BiquadFilterDSP::render(const float* const* in, float* const* out, uint32_t frames) {
    redesignIfChanged();
    const BiquadCoefficients c = coefficients_;
    for (uint32_t ch = 0; ch < channelCount(); ++ch) {
        BiquadState s = state_[ch];
        const float* x = in[ch];
        float* y = out[ch];
        for (uint32_t i = 0; i < frames; ++i) y[i] = s.tick(c, x[i]);
        // Keep denormals out of the recursion once the input falls silent.
        if (std::fabs(s.z1) < 1e-30) s.z1 = 0;
        if (std::fabs(s.z2) < 1e-30) s.z2 = 0;
        state_[ch] = s;
    }
}

namespace {
// The resonance is the gain at the cutoff frequency, which equals Q for these sections.
double resonanceQ(float resonanceDb) { return std::pow(10.0, resonanceDb / 20.0); }
}  // namespace

BiquadCoefficients HighPassFilterDSP::design(double sampleRate) const {
    return BiquadCoefficients::highPass(sampleRate, value(0), resonanceQ(value(1)));
}

BiquadCoefficients LowPassFilterDSP::design(double sampleRate) const {
    return BiquadCoefficients::lowPass(sampleRate, value(0), resonanceQ(value(1)));
}

BiquadCoefficients BandPassFilterDSP::design(double sampleRate) const {
    return BiquadCoefficients::bandPass(sampleRate, value(0), value(1) / 1200.0);
}

BiquadCoefficients HighShelfFilterDSP::design(double sampleRate) const {
    return BiquadCoefficients::highShelf(sampleRate, value(0), value(1));
}

BiquadCoefficients LowShelfFilterDSP::design(double sampleRate) const {
    return BiquadCoefficients::lowShelf(sampleRate, value(0), value(1));
}

BiquadCoefficients ParametricEQDSP::design(double sampleRate) const {
    return BiquadCoefficients::peaking(sampleRate, value(0), value(1), value(2));
}

}  // namespace platform
