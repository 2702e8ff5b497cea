/*
 * Declares a delay effect whose parameter table drives the base class, while each channel keeps
 * its own line and filter memory between render calls.
 */
#pragma once
// The delay unit: one delay line per channel with feedback through a one-pole low-pass.
#include <array>

#include "platform/dsp/DelayLine.h"
#include "platform/effects/EffectDSP.h"

namespace platform {

class DelayDSP : public EffectDSP {
public:
    // These values identify the rows of kParameters and are what render passes to value().
    enum Address : uint64_t { wetDryMix = 0, delayTime = 1, feedback = 2, lowPassCutoff = 3 };
    static constexpr std::array<EffectParameterSpec, 4> kParameters{{
        {wetDryMix, "wetDryMix", "Dry-Wet Mix", 0.0f, 100.0f, 100.0f, EffectParameterUnit::generic},
        {delayTime, "delayTime", "Delay time (Seconds)", 0.0f, 2.0f, 1.0f, EffectParameterUnit::seconds},
        {feedback, "feedback", "Feedback (%)", -100.0f, 100.0f, 50.0f, EffectParameterUnit::generic},
        {lowPassCutoff, "lowPassCutoff", "Low Pass Cutoff Frequency", 10.0f, 22050.0f, 15000.0f,
         EffectParameterUnit::hertz},
    }};
    // Sizes the lines in prepare, so it must not fall below the delayTime maximum of 2 seconds in
    // kParameters.
    static constexpr double kMaxDelaySeconds = 2.0;

    DelayDSP() : EffectDSP(kParameters) {}
    void prepare(double sampleRate, uint32_t channelCount, uint32_t maxFrames) override;
    void reset() override;

protected:
    void render(const float* const* in, float* const* out, uint32_t frames) noexcept override;

private:
    struct Channel {
        dsp::DelayLine line;
        // Last output of the feedback low-pass, carried across blocks so that the filter continues
        // without a jump.
        double lowPass = 0;
    };
    std::array<Channel, kMaxChannels> channels_;
};

}  // namespace platform
