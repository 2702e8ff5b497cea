#pragma once
// Wavetable tone generator ("csto") whose table can be replaced while it plays: the output
// crossfades from the old table to the new one over 200 frames at the same phase.
#include <vector>

#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Oscillator.h"

namespace tessaly {

class DynamicOscillatorDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        frequencyAddress = 0,
        amplitudeAddress,
        detuningOffsetAddress,
        detuningMultiplierAddress,
        parameterCount
    };

    DynamicOscillatorDSP();

    // Publishes the stored waveform (the last one handed in while there was no context).
    void init(int channelCount, double sampleRate) override;
    // The published tables stay until the kernel is destroyed: the render thread may hold them.
    void deinit() override;
    // Any thread: the phase restarts at 0 at the start of the next render call.
    void reset() override;
    // Not on the render thread; values that are not finite become 0. Without a context the values
    // are stored for the next init; with one they are published to the renderer, and tables it
    // has let go of are freed here.
    void setWavetable(const float* table, size_t length, int index) override;
    void process(FrameRange range) noexcept override;

    const WavetableSwap& swap() const { return swap_; }
    const std::vector<float>& storedWaveform() const { return storedWaveform_; }

private:
    ModuleRecord<sp_dynamicosc, sp_dynamicosc_create, sp_dynamicosc_init, sp_dynamicosc_destroy> osc_;
    std::vector<float> storedWaveform_;
    WavetableSwap swap_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
