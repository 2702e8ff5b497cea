#pragma once
// A peak limiter driven by one control: `amount` 0 ... 1 over the pre-gain range in decibels.
#include <memory>

#include "engine/BuiltInDynamicsNodes.h"
#include "engine/Helpers.h"

namespace corvo {

class SmashLimiter {
public:
    // Attack 0.001 s, decay 0.006 s, pre-gain at the range's lower end (amount 0).
    explicit SmashLimiter(std::shared_ptr<tessaly::Node> input);

    std::shared_ptr<tessaly::Node> output() const { return limiter_; }
    tessaly::ClosedRange<float> pregainRange() const { return pregainRange_; }
    void setPregainRange(tessaly::ClosedRange<float> range) { pregainRange_ = range; }

    // The pre-gain normalised over the range; a store glides there over 10 ms. Values beyond
    // 0 ... 1 are passed on and limited by the pre-gain parameter's own range.
    float amount() const;
    void setAmount(float amount);

private:
    tessaly::ClosedRange<float> pregainRange_{-39, 40};
    std::shared_ptr<tessaly::PeakLimiter> limiter_;
};

}  // namespace corvo
