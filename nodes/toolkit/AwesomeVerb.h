#pragma once
// Composite reverbs ending the instrument's chain: a reverb fed through a muting fader and
// followed by an attenuating fader, mixed with the untouched input at balance 0.5. The wet share
// is set by `mix` through the attenuator. The stored controls reach the nodes only when stored
// or by setToDefaultValues(); until then they read their stored values, not the nodes' state.
#include <atomic>
#include <memory>

#include "engine/EffectNodes.h"
#include "nodes/Fader.h"
#include "nodes/ReverbDelayNodes.h"

namespace corvo {

class AwesomeVerb {
public:
    explicit AwesomeVerb(std::shared_ptr<tessaly::Node> input) : AwesomeVerb(std::move(input), false) {}
    virtual ~AwesomeVerb() = default;
    AwesomeVerb(const AwesomeVerb&) = delete;
    AwesomeVerb& operator=(const AwesomeVerb&) = delete;

    std::shared_ptr<tessaly::Node> output() const { return finalMixer_; }
    bool isEnabled() const { return verbMuter_->gain() > 0; }

    float mix() const { return mix_.load(); }
    void setMix(float mix);
    // Mutes the reverb's input only: its tail decays while the dry path continues.
    bool bypass() const { return bypass_.load(); }
    void setBypass(bool bypass);
    float verbAmount() const { return verbAmount_.load(); }
    void setVerbAmount(float amount);

    // Builds the graph anew around `input`, releasing the earlier nodes.
    void routeAudio(std::shared_ptr<tessaly::Node> input);
    // mix 0.666, bypass off, verbAmount 0.9; the high-pass variant then sets its cutoff to 0
    // (its lower limit) without touching the stored loCut.
    void setToDefaultValues();

    static constexpr float kDefaultMix = 0.666f;
    static constexpr float kDefaultVerbAmount = 0.9f;

protected:
    AwesomeVerb(std::shared_ptr<tessaly::Node> input, bool withHighpass);

    std::shared_ptr<tessaly::HighPassFilter> highpass_;  // the high-pass variant only

private:
    bool withHighpass_;
    std::shared_ptr<tessaly::CostelloReverb> verb_;
    std::shared_ptr<tessaly::Fader> verbMuter_;
    std::shared_ptr<tessaly::Fader> verbAttenuator_;
    std::shared_ptr<tessaly::DryWetMixer> finalMixer_;
    // Each stored control and what it sets are published as one (publishStored).
    std::atomic<float> mix_{kDefaultMix};
    std::atomic<bool> bypass_{false};
    std::atomic<float> verbAmount_{kDefaultVerbAmount};
};

// With a high-pass filter in front of the reverb as a low cut.
class AwesomeVerbHighpass final : public AwesomeVerb {
public:
    explicit AwesomeVerbHighpass(std::shared_ptr<tessaly::Node> input) : AwesomeVerb(std::move(input), true) {}

    float loCut() const { return loCut_.load(); }
    // Cutoff loCut × 5000 Hz, clamped by the filter's range.
    void setLoCut(float loCut);

private:
    std::atomic<float> loCut_{0};
};

}  // namespace corvo
