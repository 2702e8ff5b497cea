#pragma once
// The transient shaper kernel ("trsh"): two envelope detectors (a fast RMS against a slowly rising
// tracker for onsets, a slower RMS against a slowly falling tracker for decays) set one gain in
// decibels for both channels, applied to the input delayed by a 10 ms look-ahead. Input, attack,
// release and output amounts glide per frame.
#include <array>
#include <atomic>
#include <memory>

#include "nodes/StereoKernel.h"
#include "sampler/CoreStereoDelay.h"
#include "sampler/TransientDetectors.h"

namespace tessaly {

class TransientShaperDSP final : public StereoKernelBase {
public:
    enum : AUParameterAddress { inputAmountAddress = 0, attackAmountAddress, releaseAmountAddress, outputAmountAddress };
    static constexpr uint32_t kAttackWindow = 441;
    static constexpr uint32_t kReleaseWindow = 882;
    static constexpr double kLookAheadMs = 10;
    // The envelope gain never goes above this: an onset with attack +40 would otherwise reach
    // about +70 dB.
    static constexpr float kMaximumGainDecibels = 24;

    TransientShaperDSP();

    void process(FrameRange range) noexcept override;
    // Any thread: the detectors and the look-ahead line are cleared at the next render call,
    // without allocating.
    void reset() override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;

    // The envelope gain of the last frame, in decibels, before the ceiling (for tests).
    float lastGainDecibels() const noexcept { return lastGain_; }

private:
    void clearState() noexcept;

    struct Detectors {
        rmsaverage attackRMS[2];
        rmsaverage releaseRMS[2];
        slide attackTracker[2];
        slide attackSmoother[2];
        slide releaseTracker[2];
    };
    std::unique_ptr<Detectors> detectors_;
    VaskCore::StereoDelay lookAhead_;
    RampedParameter inputAmount_, attackAmount_, releaseAmount_, outputAmount_;
    std::atomic<bool> clearRequested_{false};
    float lastGain_ = 0;
};

}  // namespace tessaly
