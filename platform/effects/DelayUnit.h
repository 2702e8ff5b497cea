#pragma once
// The delay unit: one delay line per channel with feedback through a one-pole low-pass.
#include <array>
#include <vector>

#include "platform/effects/EffectDSP.h"

namespace platform {

class DelayDSP : public EffectDSP {
public:
    enum Address : uint64_t { wetDryMix = 0, delayTime = 1, feedback = 2, lowPassCutoff = 3 };
    static const std::array<EffectParameterSpec, 4> kParameters;
    static constexpr double kMaxDelaySeconds = 2.0;

    DelayDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) override;

private:
    struct Channel {
        std::vector<float> line;
        double lowPass = 0;
    };
    std::array<Channel, kMaxChannels> channels_;
    size_t writeIndex_ = 0;
    size_t length_ = 0;
};

}  // namespace platform
