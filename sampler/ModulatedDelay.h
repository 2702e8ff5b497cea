#pragma once
// The core of the chorus and the flanger: one delay line per channel whose delay a shared LFO
// sweeps every sample, the right channel's sweep a quarter period ahead of the left's. The mix is
// the WET fraction: 0 gives the input only, 1 the delayed signal only. Nothing allocates after init.
#include "sampler/VoicePrimitives.h"

namespace tessaly {

enum class ModulatedDelayType { chorus = 0, flanger = 1 };

inline constexpr float kChorus_DefaultFrequency = 1.0f;
inline constexpr float kChorus_DefaultDepth = 0.25f;
inline constexpr float kChorus_DefaultFeedback = 0.0f;
inline constexpr float kChorus_DefaultDryWetMix = 0.25f;
inline constexpr float kChorus_MinFrequency = 0.1f;
inline constexpr float kChorus_MaxFrequency = 10.0f;
inline constexpr float kChorus_MinFeedback = 0.0f;
inline constexpr float kChorus_MaxFeedback = 0.95f;
inline constexpr float kChorus_MinDepth = 0.0f;
inline constexpr float kChorus_MaxDepth = 1.0f;
inline constexpr float kChorus_MinDryWetMix = 0.0f;
inline constexpr float kChorus_MaxDryWetMix = 1.0f;

inline constexpr float kFlanger_DefaultFrequency = 1.0f;
inline constexpr float kFlanger_DefaultDepth = 0.25f;
inline constexpr float kFlanger_DefaultFeedback = 0.0f;
inline constexpr float kFlanger_DefaultDryWetMix = 0.5f;
inline constexpr float kFlanger_MinFrequency = 0.1f;
inline constexpr float kFlanger_MaxFrequency = 10.0f;
inline constexpr float kFlanger_MinFeedback = -0.95f;
inline constexpr float kFlanger_MaxFeedback = 0.95f;
inline constexpr float kFlanger_MinDepth = 0.0f;
inline constexpr float kFlanger_MaxDepth = 1.0f;
inline constexpr float kFlanger_MinDryWetMix = 0.0f;
inline constexpr float kFlanger_MaxDryWetMix = 1.0f;

class ModulatedDelay {
public:
    explicit ModulatedDelay(ModulatedDelayType type) noexcept : effectType(type) {}
    ~ModulatedDelay() { deinit(); }
    ModulatedDelay(const ModulatedDelay&) = delete;
    ModulatedDelay& operator=(const ModulatedDelay&) = delete;

    void init(int channelCount, double sampleRate);
    void deinit();

    void setModFrequencyHz(float frequency) noexcept;
    void setLeftFeedback(float feedback) noexcept { leftDelayLine.feedback = feedback; }
    void setRightFeedback(float feedback) noexcept { rightDelayLine.feedback = feedback; }
    // The buffers may be the same. With one channel only the left one is read and written.
    void Render(unsigned channelCount, unsigned sampleCount, const float* const* in, float* const* out) noexcept;

    // The delays (ms) at the LFO's current phase, left and right: what the next sample reads.
    double leftDelayMs() const noexcept;
    double rightDelayMs() const noexcept;

    float minDelayMs = 4, maxDelayMs = 24, midDelayMs = 14, delayRangeMs = 10;
    float modFreqHz = 0;
    float modDepthFraction = 1;
    float dryWetMix = 0;  // the wet fraction
    ModulatedDelayType effectType;
    VaskCore::AdjustableDelayLine leftDelayLine, rightDelayLine;
    VaskCore::FunctionTableOscillator modOscillator;

private:
    float lfoValue(float phase) const noexcept;
    double delayFor(float lfo) const noexcept;
};

}  // namespace tessaly
