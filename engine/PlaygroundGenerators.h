#pragma once
// Two generators that render from a callback of their own: white noise and a wavetable oscillator.
// Both are created bypassed and stay silent until started.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Node.h"
#include "engine/Table.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

class PlaygroundNoiseGenerator : public Node {
public:
    explicit PlaygroundNoiseGenerator(float amplitude = 1);

    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return sourceNode_; }

    float amplitude() const { return state_->amplitude.load(std::memory_order_relaxed); }
    void setAmplitude(float amplitude) { state_->amplitude.store(amplitude, std::memory_order_relaxed); }

private:
    // What the render callback reads; shared with it so the callback does not keep the node alive.
    struct State {
        std::atomic<float> amplitude{1};
        std::atomic<platform::AUAudioUnit*> unit{nullptr};
        // The render thread's own generator, seeded from the system random source at construction:
        // drawing from the system source on the render thread could block on its first use.
        uint64_t random = 0;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<platform::AVAudioSourceNode> sourceNode_;
};

class PlaygroundOscillator : public Node {
public:
    explicit PlaygroundOscillator(const Table& waveform = Table(), float frequency = 440, float amplitude = 1);

    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    // Also takes up the current sample rate for the callback (read here, off the render thread).
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override;

    float frequency() const { return state_->frequency.load(std::memory_order_relaxed); }
    void setFrequency(float frequency) { state_->frequency.store(frequency, std::memory_order_relaxed); }
    float amplitude() const { return state_->amplitude.load(std::memory_order_relaxed); }
    void setAmplitude(float amplitude) { state_->amplitude.store(amplitude, std::memory_order_relaxed); }
    // Radians in 0 ... 2 pi.
    float currentPhase() const { return state_->currentPhase.load(std::memory_order_relaxed); }

private:
    struct State {
        std::vector<float> waveform;  // fixed at construction
        std::atomic<float> currentPhase{0};
        std::atomic<float> frequency{440};
        std::atomic<float> amplitude{1};
        std::atomic<double> sampleRate{platform::dsp::kDefaultSampleRate};
        std::atomic<platform::AUAudioUnit*> unit{nullptr};
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<platform::AVAudioSourceNode> sourceNode_;
};

}  // namespace tessaly
