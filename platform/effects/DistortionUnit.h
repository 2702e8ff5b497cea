#pragma once
// The multi-stage distortion unit ("aufx"/"dist"): a short delay with decay, a ring modulator
// with two oscillators, a decimator with rounding, a polynomial shaper, a soft clipper and the
// final wet/dry mix, in that order. Each stage blends its result with its own input by its mix.
#include <array>
#include <vector>

#include "platform/effects/EffectDSP.h"

namespace platform {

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
    static const std::array<EffectParameterSpec, 16> kParameters;
    static constexpr EffectComponentCodes kComponent{"aufx", "dist", "appl"};

    DistortionDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) override;

private:
    struct Channel {
        std::vector<float> line;
        double phase1 = 0, phase2 = 0;
        float holdPhase = 1, held = 0;
    };
    std::array<Channel, kMaxChannels> channels_;
    size_t writeIndex_ = 0;
    size_t length_ = 0;
};

}  // namespace platform
