#pragma once
// The common gain of a node with a left and a right gain parameter (the fader and the toolkit's
// amplifier): storing it sets both channels; the stored value is only what was last stored,
// 1 at creation whatever the channel gains were made with.
#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

#include "nodes/ParameterAutomation.h"

namespace tessaly {

// `Self` has Parameter<float> members `leftGain` and `rightGain`.
template <typename Self>
class GainPair {
public:
    AUValue gain() const { return gain_.load(); }
    // Stores the value and sets both channel gains to it. Writers on several threads (a host's
    // render thread among them) never leave the channels apart: each writes both channels from the
    // stored value until that value held through its writes. No lock: the render thread may write.
    void setGain(AUValue gain) {
        gain_.store(gain);
        for (AUValue value = gain;;) {
            self().leftGain = value;
            self().rightGain = value;
            const AUValue now = gain_.load();
            if (now == value || (now != now && value != value)) break;
            value = now;
        }
    }
    // 20 × log10(gain()); minus infinity at a gain of 0.
    AUValue dB() const { return 20.0f * std::log10(gain_.load()); }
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
    std::atomic<AUValue> gain_{1};
};

}  // namespace tessaly
