#include "platform/effects/DistortionUnit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

using U = EffectParameterUnit;

const std::array<EffectParameterSpec, 16> DistortionDSP::kParameters{{
    {0, "delay", "Delay", 0.1f, 500.0f, 0.1f, U::milliseconds},
    {1, "decay", "Decay", 0.1f, 50.0f, 1.0f, U::rate},
    {2, "delayMix", "Delay Mix", 0.0f, 100.0f, 50.0f, U::percent},
    {3, "decimation", "Decimation", 0.0f, 100.0f, 50.0f, U::percent},
    {4, "rounding", "Rounding", 0.0f, 100.0f, 0.0f, U::percent},
    {5, "decimationMix", "Decimation Mix", 0.0f, 100.0f, 50.0f, U::percent},
    {6, "linearTerm", "Linear Term", 0.0f, 1.0f, 0.5f, U::linearGain},
    {7, "squaredTerm", "Squared Term", 0.0f, 20.0f, 10.0f, U::linearGain},
    {8, "cubicTerm", "Cubic Term", 0.0f, 20.0f, 10.0f, U::linearGain},
    {9, "polynomialMix", "Polynomial Mix", 0.0f, 100.0f, 50.0f, U::percent},
    {10, "ringModFreq1", "Ring Mod Freq1", 0.5f, 8000.0f, 100.0f, U::hertz},
    {11, "ringModFreq2", "Ring Mod Freq2", 0.5f, 8000.0f, 100.0f, U::hertz},
    {12, "ringModBalance", "Ring Mod Balance", 0.0f, 100.0f, 50.0f, U::percent},
    {13, "ringModMix", "Ring Mod Mix", 0.0f, 100.0f, 0.0f, U::percent},
    {14, "softClipGain", "Soft Clip Gain", -80.0f, 20.0f, -6.0f, U::decibels},
    {15, "finalMix", "Final Mix", 0.0f, 100.0f, 50.0f, U::percent},
}};

namespace {
inline float blend(float dry, float wet, float mix) {
    if (mix == 0.0f) return dry;
    if (mix == 1.0f) return wet;
    return dry + mix * (wet - dry);
}
constexpr double kTwoPi = 2.0 * std::numbers::pi;
}  // namespace

void DistortionDSP::prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) {
    EffectDSP::prepare(sampleRate, channelCount, maxFrames);
    length_ = static_cast<size_t>(std::ceil(kParameters[0].maxValue * 0.001 * sampleRate)) + 2;
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        if (c < channelCount)
            channels_[c].line.assign(length_, 0.0f);
        else
            channels_[c].line = {};
    }
    reset();
}

void DistortionDSP::reset() {
    for (auto& ch : channels_) {
        std::fill(ch.line.begin(), ch.line.end(), 0.0f);
        ch.phase1 = ch.phase2 = 0;
        ch.holdPhase = 1;
        ch.held = 0;
    }
    writeIndex_ = 0;
}

void DistortionDSP::render(const float* const* in, float* const* out, uint32_t frames) {
    const double sr = sampleRate();
    // Delay: `decay` is the number of repeats over which the echoes fall by 1/e.
    const double delayFrames = std::clamp(delayInFrames(value(0) * 0.001, sr), 1.0, static_cast<double>(length_ - 2));
    const size_t whole = static_cast<size_t>(delayFrames);
    const float frac = static_cast<float>(delayFrames - static_cast<double>(whole));
    const float echo = std::exp(-1.0f / value(1));
    const float delayMix = value(2) / 100.0f;
    // Ring modulator: the carrier is a blend of two sines.
    const double step1 = kTwoPi * value(10) / sr, step2 = kTwoPi * value(11) / sr;
    const float balance = value(12) / 100.0f;
    const float ringMix = value(13) / 100.0f;
    // Decimator: sample-and-hold at a fraction of the rate (1 to 1/100), rounding to 24 down to 1 bit.
    const float holdStep = 1.0f - 0.99f * (value(3) / 100.0f);
    const float roundingAmount = value(4);
    const float quantum = roundingAmount > 0.0f ? std::exp2(-(23.0f - 0.23f * roundingAmount)) : 0.0f;
    const float decimationMix = value(5) / 100.0f;
    const float lin = value(6), sq = value(7), cu = value(8);
    const float polyMix = value(9) / 100.0f;
    // Soft clipper: tanh(g x) / tanh(g), unity at full scale, transparent for small g.
    const float clipGain = dbToGain(value(14));
    const float clipNorm = 1.0f / std::tanh(clipGain);
    const float finalMix = value(15) / 100.0f;

    for (uint32_t c = 0; c < channelCount(); ++c) {
        Channel& ch = channels_[c];
        float* line = ch.line.data();
        size_t w = writeIndex_;
        double p1 = ch.phase1, p2 = ch.phase2;
        float holdPhase = ch.holdPhase, held = ch.held;
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t i = 0; i < frames; ++i) {
            const float dry = x[i];

            size_t r0 = w + length_ - whole;
            if (r0 >= length_) r0 -= length_;
            const size_t r1 = r0 == 0 ? length_ - 1 : r0 - 1;
            const float delayed = frac == 0.0f ? line[r0] : line[r0] + frac * (line[r1] - line[r0]);
            line[w] = dry + echo * delayed;
            if (++w == length_) w = 0;
            float s = blend(dry, delayed, delayMix);

            // The oscillators and the hold keep running while their stage is mixed out.
            if (ringMix > 0.0f) {
                const float carrier = static_cast<float>((1.0 - balance) * std::sin(p1) + balance * std::sin(p2));
                s = blend(s, s * carrier, ringMix);
            }
            p1 += step1;
            if (p1 >= kTwoPi) p1 -= kTwoPi;
            p2 += step2;
            if (p2 >= kTwoPi) p2 -= kTwoPi;

            if (holdPhase >= 1.0f) {
                holdPhase -= 1.0f;
                held = s;
            }
            holdPhase += holdStep;
            if (decimationMix > 0.0f) {
                const float crushed = quantum > 0.0f ? std::round(held / quantum) * quantum : held;
                s = blend(s, crushed, decimationMix);
            }

            if (polyMix > 0.0f) s = blend(s, (lin + (sq + cu * s) * s) * s, polyMix);

            s = std::tanh(clipGain * s) * clipNorm;

            y[i] = blend(dry, s, finalMix);
        }
        ch.phase1 = p1;
        ch.phase2 = p2;
        ch.holdPhase = holdPhase;
        ch.held = held;
    }
    writeIndex_ = (writeIndex_ + frames) % length_;
}

}  // namespace platform
