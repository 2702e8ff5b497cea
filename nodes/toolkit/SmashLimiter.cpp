/*
 * Maps one linear control onto a peak limiter's pre-gain in decibels; reading the control derives
 * it back from the pre-gain, so no separate copy is stored.
 */
#include "nodes/toolkit/SmashLimiter.h"

#include "nodes/toolkit/Floater.h"

namespace corvo {

SmashLimiter::SmashLimiter(std::shared_ptr<tessaly::Node> input)
    : limiter_(std::make_shared<tessaly::PeakLimiter>(std::move(input))) {
    limiter_->attackTime = 0.001f;
    limiter_->decayTime = 0.006f;
    limiter_->preGain = pregainRange_.lower;
}

float SmashLimiter::amount() const { return normalized(float(limiter_->preGain), pregainRange_, 1.0f); }

void SmashLimiter::setAmount(float amount) {
    // With the range -39 ... 40, 0.5 gives -39 + 79 × 0.5 = 0.5 dB.
    const float p = denormalized(amount, pregainRange_, 1.0f);
    limiter_->preGain->ramp(p, 0.01f);
    limiter_->preGain = p;
}

}  // namespace corvo
