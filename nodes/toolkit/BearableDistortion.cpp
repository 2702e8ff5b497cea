/*
 * Maps one amount onto five settings of a distortion node. Bypass leaves the node in the chain and
 * zeroes two of them; the stored amount is what brings them back.
 */
#include "nodes/toolkit/BearableDistortion.h"

#include <algorithm>
#include <cmath>

namespace corvo {

BearableDistortion::BearableDistortion(std::shared_ptr<tessaly::Node> input) {
    routeAudio(std::move(input));
    setToDefaultValues();
}

void BearableDistortion::routeAudio(std::shared_ptr<tessaly::Node> input) {
    distortion_ = std::make_shared<tessaly::Distortion>(std::move(input));
}

void BearableDistortion::setToDefaultValues() {
    distortion_->delayMix = 0.0f;
    distortion_->decimationMix = 0.0f;
    distortion_->polynomialMix = 0.0f;
    distortion_->ringModMix = 0.0f;
    distortion_->rounding = 0.0f;
}

void BearableDistortion::setBypassed(bool bypassed) {
    // With an amount of 0.5, switching bypass off restores a polynomial mix of 50 and a soft-clip
    // gain of 5.
    distortion_->polynomialMix = bypassed ? 0.0f : distortionAmount_ * kPolynomialMixScalar;
    distortion_->softClipGain = bypassed ? 0.0f : distortionAmount_ * kSoftClipGainScalar;
    bypassed_ = bypassed;
}

void BearableDistortion::setDistortionAmount(float x) {
    // NaN is handled first because clamp would let it through.
    x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    // An amount of 0.5 gives a cubic term of 10, a squared term of about 7.5 and a linear term of
    // about 0.67.
    distortion_->linearTerm = x * kCubicScalar / 15.0f;
    distortion_->squaredTerm = x * kCubicScalar / 1.33f;
    distortion_->cubicTerm = x * kCubicScalar;
    distortion_->polynomialMix = x * kPolynomialMixScalar;
    distortion_->softClipGain = x * kSoftClipGainScalar;
    distortionAmount_ = x;
}

}  // namespace corvo
