/*
 * Mixes the input with a copy of itself whose delay is swept, for a chorus or a flanger. init
 * picks the sweep's range and waveform from effectType. For each sample Render turns the
 * oscillator's phase into two delays through lfoValue and delayFor, then pushes the input through
 * the lines. It needs init first and carries the phase over in modOscillator.
 */
#include "sampler/ModulatedDelay.h"

#include <cmath>

namespace tessaly {

void ModulatedDelay::init(int, double sampleRate) {
    minDelayMs = 4;
    maxDelayMs = 24;
    modOscillator.init(sampleRate, modFreqHz, 256);
    if (effectType == ModulatedDelayType::flanger) {
        minDelayMs = 0.01f;
        maxDelayMs = 10;
        modOscillator.waveTable.triangle(1.0f);
    } else {
        modOscillator.waveTable.sinusoid(1.0f);
    }
    midDelayMs = (maxDelayMs + minDelayMs) / 2;
    delayRangeMs = (maxDelayMs - minDelayMs) / 2;
    leftDelayLine.init(sampleRate, maxDelayMs);
    rightDelayLine.init(sampleRate, maxDelayMs);
    leftDelayLine.setDelayMs(minDelayMs);
    rightDelayLine.setDelayMs(minDelayMs);
}

void ModulatedDelay::deinit() {
    leftDelayLine.deinit();
    rightDelayLine.deinit();
    modOscillator.deinit();
}

void ModulatedDelay::setModFrequencyHz(float frequency) noexcept {
    // Kept as well as passed on, because init hands modFreqHz to the oscillator again.
    modFreqHz = frequency;
    modOscillator.setFrequency(frequency);
}

float ModulatedDelay::lfoValue(float p) const noexcept {
    if (!(p >= 0.0f && p < 1.0f)) {
        p = std::isfinite(p) ? p - std::floor(p) : 0.0f;
        // For a tiny negative phase such as -1e-9 the subtraction rounds to 1.0, which is outside
        // [0, 1).
        if (p >= 1.0f) p = 0.0f;
    }
    return float(modOscillator.waveTable.interpolate(p));
}

double ModulatedDelay::delayFor(float lfo) const noexcept {
    // At depth 0.25 and an LFO between -1 and 1, the chorus covers 11.5 to 16.5 ms and the flanger
    // 0.01 to about 2.5 ms.
    const float g = delayRangeMs * modDepthFraction;
    return effectType == ModulatedDelayType::flanger ? double(minDelayMs + g * (lfo + 1.0f))
                                                     : double(midDelayMs + g * lfo);
}

double ModulatedDelay::leftDelayMs() const noexcept { return delayFor(lfoValue(modOscillator.phase)); }
double ModulatedDelay::rightDelayMs() const noexcept { return delayFor(lfoValue(modOscillator.phase + 0.25f)); }

void ModulatedDelay::Render(unsigned channelCount, unsigned sampleCount, const float* const* in,
                            float* const* out) noexcept {
    const float m = dryWetMix;
    const bool stereo = channelCount > 1;
    float phase = modOscillator.phase;
    // The LFO runs backwards for a negative frequency; either way the phase stays in [0, 1).
    float delta = modOscillator.phaseDelta;
    if (!std::isfinite(delta)) delta = 0;
    // A step of -0.01 becomes 0.99, so subtracting 1 at most once per sample wraps the phase.
    delta -= std::floor(delta);
    for (unsigned i = 0; i < sampleCount; ++i) {
        const float left = lfoValue(phase);
        const float right = lfoValue(phase + 0.25f);
        phase += delta;
        if (phase >= 1.0f) phase -= 1.0f;
        leftDelayLine.setDelayMs(delayFor(left));
        rightDelayLine.setDelayMs(delayFor(right));
        const float inL = in[0][i];
        out[0][i] = (1.0f - m) * inL + m * leftDelayLine.push(inL);
        if (stereo) {
            const float inR = in[1][i];
            out[1][i] = (1.0f - m) * inR + m * rightDelayLine.push(inR);
        }
    }
    modOscillator.phase = phase;
}

}  // namespace tessaly
