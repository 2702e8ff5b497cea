#pragma once
// The multi-stage distortion unit ("aufx"/"dist"): a short delay with decay, a ring modulator
// with two oscillators, a decimator with rounding, a polynomial shaper, a soft clipper and the
// final wet/dry mix, in that order. Each stage blends its result with its own input by its mix.
#include <array>

#include "platform/dsp/DelayLine.h"
#include "platform/effects/EffectDSP.h"

namespace platform {

namespace dsp {
// tanh as a rational function of odd degree 13 over even degree 6, clamped where it reaches 1:
// within 4e-7 of std::tanh everywhere, in plain arithmetic that runs several values at a time.
inline constexpr std::array<float, 7> kTanhNumerator{-2.76076847742355e-16f, 2.00018790482477e-13f,
                                                     -8.60467152213735e-11f, 5.12229709037114e-08f,
                                                     1.48572235717979e-05f,  6.37261928875436e-04f,
                                                     4.89352455891786e-03f};
inline constexpr std::array<float, 4> kTanhDenominator{1.19825839466702e-06f, 1.18534705686654e-04f,
                                                       2.26843463243900e-03f, 4.89352518554385e-03f};
inline float tanhApproximation(float x) noexcept {
    constexpr float kLimit = 7.90531110763549805f;
    const float c = x > kLimit ? kLimit : (x < -kLimit ? -kLimit : x);
    const float x2 = c * c;
    float p = kTanhNumerator[0];
    for (size_t k = 1; k < kTanhNumerator.size(); ++k) p = p * x2 + kTanhNumerator[k];
    float q = kTanhDenominator[0];
    for (size_t k = 1; k < kTanhDenominator.size(); ++k) q = q * x2 + kTanhDenominator[k];
    return p * c / q;
}
}  // namespace dsp

class DistortionDSP : public EffectDSP {
public:
    enum Address : uint64_t {
        delay = 0,
        decay = 1,
        delayMix = 2,
        decimation = 3,
        rounding = 4,
        decimationMix = 5,
        linearTerm = 6,
        squaredTerm = 7,
        cubicTerm = 8,
        polynomialMix = 9,
        ringModFreq1 = 10,
        ringModFreq2 = 11,
        ringModBalance = 12,
        ringModMix = 13,
        softClipGain = 14,
        finalMix = 15,
    };
    using U = EffectParameterUnit;
    static constexpr std::array<EffectParameterSpec, 16> kParameters{{
        {delay, "delay", "Delay", 0.1f, 500.0f, 0.1f, U::milliseconds},
        {decay, "decay", "Decay", 0.1f, 50.0f, 1.0f, U::rate},
        {delayMix, "delayMix", "Delay Mix", 0.0f, 100.0f, 50.0f, U::percent},
        {decimation, "decimation", "Decimation", 0.0f, 100.0f, 50.0f, U::percent},
        {rounding, "rounding", "Rounding", 0.0f, 100.0f, 0.0f, U::percent},
        {decimationMix, "decimationMix", "Decimation Mix", 0.0f, 100.0f, 50.0f, U::percent},
        {linearTerm, "linearTerm", "Linear Term", 0.0f, 1.0f, 0.5f, U::linearGain},
        {squaredTerm, "squaredTerm", "Squared Term", 0.0f, 20.0f, 10.0f, U::linearGain},
        {cubicTerm, "cubicTerm", "Cubic Term", 0.0f, 20.0f, 10.0f, U::linearGain},
        {polynomialMix, "polynomialMix", "Polynomial Mix", 0.0f, 100.0f, 50.0f, U::percent},
        {ringModFreq1, "ringModFreq1", "Ring Mod Freq1", 0.5f, 8000.0f, 100.0f, U::hertz},
        {ringModFreq2, "ringModFreq2", "Ring Mod Freq2", 0.5f, 8000.0f, 100.0f, U::hertz},
        {ringModBalance, "ringModBalance", "Ring Mod Balance", 0.0f, 100.0f, 50.0f, U::percent},
        {ringModMix, "ringModMix", "Ring Mod Mix", 0.0f, 100.0f, 0.0f, U::percent},
        {softClipGain, "softClipGain", "Soft Clip Gain", -80.0f, 20.0f, -6.0f, U::decibels},
        {finalMix, "finalMix", "Final Mix", 0.0f, 100.0f, 50.0f, U::percent},
    }};
    static constexpr EffectComponentCodes kComponent{"aufx", "dist", "appl"};

    DistortionDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) noexcept override;

private:
    struct Channel {
        dsp::DelayLine line;
        double phase1 = 0, phase2 = 0;
        float holdPhase = 1, held = 0;
    };
    std::array<Channel, kMaxChannels> channels_;
};

}  // namespace platform
