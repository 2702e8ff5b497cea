#pragma once
// The node over the platform reverb: a dry/wet amount of its own that drives the unit's mix,
// starting and stopping through that mix, and the unit's factory presets.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Node.h"
#include "platform/effects/EffectUnitNodes.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

class Reverb : public Node {
public:
    // The amount is clamped to 0...1 here as by the setter, so the unit never sees more than 100 %.
    explicit Reverb(std::shared_ptr<Node> input, float dryWetMix = 0.5f);

    std::vector<std::shared_ptr<Node>> connections() const override { return {input}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return avAudioNode_; }
    void setAvAudioNode(std::shared_ptr<platform::AVAudioNode> node) { avAudioNode_ = std::move(node); }

    // Through the mix only; the unit's bypass is never touched.
    void start();
    void play() { start(); }
    void stop();
    void bypass() { stop(); }

    // Any thread: the stored amount and the unit's mix always agree.
    float dryWetMix() const { return dryWetMix_.load(std::memory_order_relaxed); }
    void setDryWetMix(float mix);
    bool isStarted() const { return isStarted_; }
    void setIsStarted(bool started) { isStarted_ = started; }

    void loadFactoryPreset(AVAudioUnitReverbPreset preset);

    std::shared_ptr<platform::AVAudioUnitReverb> reverbAU;
    std::shared_ptr<Node> input;

private:
    std::shared_ptr<platform::AVAudioNode> avAudioNode_;
    // Held while the amount and the unit's mix change together.
    std::mutex mixLock_;
    std::atomic<float> dryWetMix_{0.5f};
    bool isStarted_ = true;
};

// Display names and stepping over the reverb presets.
struct ReverbPresets {
    // Initially the thirteen presets of raw values 0 to 12; callers may replace the list.
    static std::vector<AVAudioUnitReverbPreset>& allCases();
    static constexpr AVAudioUnitReverbPreset defaultValue = AVAudioUnitReverbPreset::smallRoom;
};

std::string name(AVAudioUnitReverbPreset preset);
// Raw values step modulo the count of allCases; with an empty list the preset itself.
AVAudioUnitReverbPreset next(AVAudioUnitReverbPreset preset);
AVAudioUnitReverbPreset previous(AVAudioUnitReverbPreset preset);

}  // namespace tessaly
