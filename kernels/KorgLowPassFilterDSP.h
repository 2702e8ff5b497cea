/*
 * Declares a filter whose records exist only between init and deinit; process dereferences both,
 * so it must run within that span.
 */
#pragma once
// Resonant two-pole low-pass ("klpf"): one Korg 35 module per channel.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Korg35.h"

namespace tessaly {

class KorgLowPassFilterDSP : public SignalModuleDSPBase {
public:
    // These values index the base class's parameters array and match the suffix order of the
    // "klpf" registration row.
    enum : AUParameterAddress { cutoffFrequencyAddress = 0, resonanceAddress = 1, saturationAddress = 2 };

    KorgLowPassFilterDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void reset() override;
    void process(FrameRange range) override;

private:
    using Korg35Record = ModuleRecord<sp_wpkorg35, sp_wpkorg35_create, sp_wpkorg35_init, sp_wpkorg35_destroy>;
    Korg35Record left_;
    // Computed only when there is a second channel.
    Korg35Record right_;
    RampedParameter cutoffFrequency_;
    RampedParameter resonance_;
    RampedParameter saturation_;
};

}  // namespace tessaly
