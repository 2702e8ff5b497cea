#pragma once
// The stereo delay kernel ("sdly"): time, feedback and dry fraction glide and reach the delay
// lines once per 8 frames; ping-pong switches at once. The lines always hold 2 seconds.
#include <atomic>

#include "nodes/StereoKernel.h"
#include "sampler/CoreStereoDelay.h"

namespace tessaly {

class StereoDelayDSP final : public StereoKernelBase {
public:
    enum : AUParameterAddress { timeAddress = 0, feedbackAddress = 1, dryWetMixAddress = 2, pingPongAddress = 3 };
    static constexpr float kMaximumDelaySeconds = 2.0f;
    static constexpr uint32_t kControlFrames = 8;

    StereoDelayDSP();

    void setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept override;
    // Ping-pong reads exactly 1 or 0.
    AUValue getParameter(AUParameterAddress address) noexcept override;
    void startRamp(const AUParameterEvent& event) noexcept override;
    void reset() override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(FrameRange range) noexcept override;

private:
    bool setPingPong(AUParameterAddress address, AUValue value) noexcept;

    VaskCore::StereoDelay delay_;
    RampedParameter time_;
    RampedParameter feedback_;
    RampedParameter dryWetMix_;
    std::atomic<bool> pingPong_{false};
    std::atomic<bool> clearRequested_{false};
};

}  // namespace tessaly
