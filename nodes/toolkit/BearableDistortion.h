#pragma once
// One drive control over the built-in distortion unit's polynomial and soft-clip stages.
#include <memory>

#include "engine/BuiltInDistortionNodes.h"
#include "nodes/toolkit/CustomFX.h"

namespace corvo {

class BearableDistortion final : public CustomFX {
public:
    explicit BearableDistortion(std::shared_ptr<tessaly::Node> input);

    std::shared_ptr<tessaly::Node> output() const override { return distortion_; }
    void routeAudio(std::shared_ptr<tessaly::Node> input) override;
    // Delay, decimation, polynomial and ring-modulation mixes and rounding to 0.
    void setToDefaultValues() override;

    bool bypassed() const override { return bypassed_; }
    // On: polynomial mix and soft-clip gain 0; off: the amount's values again.
    void setBypassed(bool bypassed);
    float distortionAmount() const { return distortionAmount_; }
    // Limited to 0 ... 1; applied whether bypassed or not.
    void setDistortionAmount(float x);
    bool isEnabled() const { return false; }

private:
    static constexpr float kPolynomialMixScalar = 100;
    static constexpr float kSoftClipGainScalar = 10;
    static constexpr float kCubicScalar = 20;

    std::shared_ptr<tessaly::Distortion> distortion_;
    bool bypassed_ = false;
    float distortionAmount_ = 0;
};

}  // namespace corvo
