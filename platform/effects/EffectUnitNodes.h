#pragma once
// Engine nodes over the delay and reverb units, which are created directly rather than by
// description. The other built-in units come from AVAudioUnitEffect(audioComponentDescription).
#include <memory>

#include "platform/engine/AudioNode.h"
#include "platform/effects/EffectUnits.h"

namespace platform {

using AVAudioUnitReverbPreset = ReverbPreset;

class AVAudioUnitDelay : public AVAudioUnitEffect {
public:
    AVAudioUnitDelay();
    std::string typeName() const override { return "AVAudioUnitDelay"; }

    // Seconds, 0 ... 2.
    float delayTime() const;
    void setDelayTime(float seconds);
    // Percent, -100 ... 100.
    float feedback() const;
    void setFeedback(float percent);
    // Hertz, 10 ... 22050.
    float lowPassCutoff() const;
    void setLowPassCutoff(float hertz);
    // Percent, 0 ... 100.
    float wetDryMix() const;
    void setWetDryMix(float percent);

private:
    float get(uint64_t address) const;
    void set(uint64_t address, float value);
};

class AVAudioUnitReverb : public AVAudioUnitEffect {
public:
    AVAudioUnitReverb();
    std::string typeName() const override { return "AVAudioUnitReverb"; }

    // Percent, kept as written; the signal path clamps it to 0 ... 100.
    float wetDryMix() const;
    void setWetDryMix(float percent);
    void loadFactoryPreset(AVAudioUnitReverbPreset preset);

private:
    ReverbUnit& unit() const;
};

}  // namespace platform
