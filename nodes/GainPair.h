#pragma once
// The common gain of a node with a left and a right gain parameter (the fader and the toolkit's
// amplifier): storing it sets both channels; the stored value is only what was last stored,
// 1 at creation whatever the channel gains were made with.
#include <cmath>
#include <optional>
#include <vector>

#include "nodes/ParameterAutomation.h"

namespace tessaly {

// `Self` has Parameter<float> members `leftGain` and `rightGain`.
template <typename Self>
class GainPair {
public:
    AUValue gain() const { return gain_; }
    // Sets both channel gains, then stores the value.
    void setGain(AUValue gain) {
        self().leftGain = gain;
        self().rightGain = gain;
        gain_ = gain;
    }
    // 20 × log10(gain()); minus infinity at a gain of 0.
    AUValue dB() const { return 20.0f * std::log10(gain_); }
    void setDB(AUValue dB) { setGain(std::pow(10.0f, dB / 20.0f)); }

    // The same events for both channel gains.
    void automateGain(const std::vector<AutomationEvent>& events,
                      std::optional<platform::AVAudioTime> startTime = std::nullopt) {
        automate(*self().leftGain.param, events, startTime);
        automate(*self().rightGain.param, events, startTime);
    }
    void stopAutomation() {
        tessaly::stopAutomation(*self().leftGain.param);
        tessaly::stopAutomation(*self().rightGain.param);
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
    AUValue gain_ = 1;
};

}  // namespace tessaly
