#pragma once
// Resonant two-pole low-pass ("klpf"): one Korg 35 module per channel.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Korg35.h"

namespace tessaly {

class KorgLowPassFilterDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { cutoffFrequencyAddress = 0, resonanceAddress = 1, saturationAddress = 2 };
    // The cutoff reaching the modules stays below this share of the rate: past half the rate the
    // pre-warping tangent changes sign and the loop explodes.
    static constexpr float kMaximumCutoffRatio = 0.49f;

    KorgLowPassFilterDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Clears both filters at the start of the next render call, on the render thread.
    void reset() override;
    void process(FrameRange range) noexcept override;

    // The filter of channel 0 or 1 (for tests); none before init.
    const sp_wpkorg35* module(int channel) const { return channel == 0 ? left_.get() : right_.get(); }

private:
    using Korg35Record = ModuleRecord<sp_wpkorg35, sp_wpkorg35_create, sp_wpkorg35_init, sp_wpkorg35_destroy>;
    Korg35Record left_;
    Korg35Record right_;
    DeferredReset pendingReset_;
    float maximumCutoff_ = 0.0f;
    RampedParameter cutoffFrequency_;
    RampedParameter resonance_;
    RampedParameter saturation_;
};

}  // namespace tessaly
