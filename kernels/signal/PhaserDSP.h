#pragma once
// Stereo phaser ("phas") over one phaser module.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Phaser.h"

namespace tessaly {

class PhaserDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        notchMinimumFrequencyAddress = 0,
        notchMaximumFrequencyAddress = 1,
        notchWidthAddress = 2,
        notchFrequencyAddress = 3,
        vibratoModeAddress = 4,
        depthAddress = 5,
        feedbackAddress = 6,
        invertedAddress = 7,
        lfoBPMAddress = 8,
    };

    PhaserDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Clears the sections and restarts the LFO at the start of the next render call.
    void reset() override;
    // With a one-channel format the channel runs the left chain.
    void process(FrameRange range) noexcept override;

    const sp_phaser* module() const { return phaser_.get(); }

public:
    bool movesThroughSilence() const noexcept override { return true; }

protected:
    void advanceSilence(AUAudioFrameCount frames) noexcept override;

private:
    // The module's settings for the next frame, each glide one frame on.
    void stepSettings() noexcept;
    ModuleRecord<sp_phaser, sp_phaser_create, sp_phaser_init, sp_phaser_destroy> phaser_;
    DeferredReset pendingReset_;
    RampedParameter notchMinimumFrequency_;
    RampedParameter notchMaximumFrequency_;
    RampedParameter notchWidth_;
    RampedParameter notchFrequency_;
    RampedParameter vibratoMode_;
    RampedParameter depth_;
    RampedParameter feedback_;
    RampedParameter inverted_;
    RampedParameter lfoBPM_;
};

}  // namespace tessaly
