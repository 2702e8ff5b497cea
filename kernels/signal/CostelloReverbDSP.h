#pragma once
// Stereo feedback-delay-network reverb ("rvsc") over one revsc module.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/CostelloReverb.h"

namespace tessaly {

class CostelloReverbDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { feedbackAddress = 0, cutoffFrequencyAddress = 1 };

    CostelloReverbDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Clears the lines at the start of the next render call, on the render thread, reusing their
    // buffer: safe while the unit renders.
    void reset() override;
    // With a one-channel format the channel feeds both sides and takes the left output.
    void process(FrameRange range) noexcept override;

    const sp_revsc* module() const { return revsc_.get(); }
    // Render thread: the lines are known to hold only zeros, so silent input only moves them on.
    bool linesSilent() const noexcept { return linesSilent_; }

public:
    bool movesThroughSilence() const noexcept override { return true; }

protected:
    void advanceSilence(AUAudioFrameCount frames) noexcept override;

private:
    ModuleRecord<sp_revsc, sp_revsc_create, sp_revsc_init, sp_revsc_destroy> revsc_;
    DeferredReset pendingReset_;
    // Render thread. Silent lines take silent input without computing it; they are looked at
    // (every sample) once silent input has run through the longest line, and again each time
    // as much more has.
    bool linesSilent_ = false;
    uint64_t quietFrames_ = 0, lookedAt_ = 0;
    uint32_t longestLine_ = 0;
    RampedParameter feedback_;
    RampedParameter cutoffFrequency_;
};

}  // namespace tessaly
