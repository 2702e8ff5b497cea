#pragma once
// Stereo phaser ("phas") over one phaser module.
#include <atomic>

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
    ~PhaserDSP() override;

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Clears the sections and restarts the LFO at the start of the next render call.
    void reset() override;
    // With a one-channel format the channel runs the left chain.
    void process(FrameRange range) override;

    const sp_phaser* module() const { return phaser_; }

private:
    sp_phaser* phaser_ = nullptr;
    std::atomic<bool> resetPending_{false};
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
