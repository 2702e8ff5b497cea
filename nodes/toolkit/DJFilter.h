#pragma once
// One control from low-pass (0) through neutral (0.5) to high-pass (1), cubic in each half.
#include <atomic>
#include <memory>
#include <string>

#include "engine/EffectNodes.h"
#include "engine/Helpers.h"
#include "nodes/toolkit/CustomFX.h"

namespace corvo {

class DJFilter final : public CustomFX {
public:
    explicit DJFilter(std::shared_ptr<tessaly::Node> input);

    std::shared_ptr<tessaly::Node> output() const override { return lopass_; }
    bool bypassed() const override { return false; }
    // Input → high-pass → low-pass, each at its own defaults.
    void routeAudio(std::shared_ptr<tessaly::Node> input) override;
    // Both filters neutral.
    void setToDefaultValues() override;

    float minFreq = 10;
    float maxFreq = 22050;

    float controlAmount() const { return controlAmount_.load(); }
    void setControlAmount(float x);
    float resonance() const { return resonance_.load(); }
    // 0 ... 1 over -10 ... 20 dB on both filters.
    void setResonance(float x);

    float hipassFreq() const;
    float lopassFreq() const;
    // "Hipass 2765.0", "Lopass 2765.0" or "No effect".
    std::string freqString() const;

    static constexpr float kLopassBypassFreq = 22050;
    static constexpr float kHipassBypassFreq = 10;

private:
    std::shared_ptr<tessaly::LowPassFilter> lopass_;
    std::shared_ptr<tessaly::HighPassFilter> hipass_;
    tessaly::ClosedRange<float> resonanceRange_{-10, 20};
    std::atomic<float> resonance_{0};
    std::atomic<float> controlAmount_{0.5f};
    float lopassFreqFor(float amount) const;
    float hipassFreqFor(float amount) const;
};

}  // namespace corvo
