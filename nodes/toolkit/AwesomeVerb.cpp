/*
 * Builds the reverb graph and maps the stored controls onto its nodes. Setters hand the new value
 * and the node change to publishStored together; the nodes must exist by then, which the
 * constructor ensures by routing at once.
 */
#include "nodes/toolkit/AwesomeVerb.h"

#include "nodes/toolkit/PublishedControls.h"

namespace corvo {

using namespace tessaly;

AwesomeVerb::AwesomeVerb(std::shared_ptr<Node> input, bool withHighpass) : withHighpass_(withHighpass) {
    routeAudio(std::move(input));
}

void AwesomeVerb::setMix(float mix) {
    publishStored(mix_, mix, [this](float v) { verbAttenuator_->setGain(v); });
}

void AwesomeVerb::setBypass(bool bypass) {
    publishStored(bypass_, bypass, [this](bool v) { verbMuter_->setGain(v ? 0.0f : 1.0f); });
}

void AwesomeVerb::setVerbAmount(float amount) {
    publishStored(verbAmount_, amount, [this](float v) { verb_->feedback = v; });
}

// The new faders start at gain 1 whatever the stored mix and bypass say, so the controls have to
// be set again after rerouting.
void AwesomeVerb::routeAudio(std::shared_ptr<Node> input) {
    verbMuter_ = std::make_shared<Fader>(input, 1.0f);
    std::shared_ptr<Node> verbInput = verbMuter_;
    highpass_.reset();
    if (withHighpass_) {
        highpass_ = std::make_shared<HighPassFilter>(verbMuter_);
        verbInput = highpass_;
    }
    verb_ = std::make_shared<CostelloReverb>(verbInput);
    verbAttenuator_ = std::make_shared<Fader>(verb_, 1.0f);
    // The input also feeds the muter, so it is moved only here, at its last use.
    finalMixer_ = std::make_shared<DryWetMixer>(std::move(input), verbAttenuator_, 0.5f);
}

void AwesomeVerb::setToDefaultValues() {
    setMix(kDefaultMix);
    setBypass(false);
    setVerbAmount(kDefaultVerbAmount);
    if (highpass_) highpass_->cutoffFrequency = 0.0f;
}

void AwesomeVerbHighpass::setLoCut(float loCut) {
    // A loCut of 0.1 gives 500 Hz.
    publishStored(loCut_, loCut, [this](float v) { highpass_->cutoffFrequency = v * 5000.0f; });
}

}  // namespace corvo
