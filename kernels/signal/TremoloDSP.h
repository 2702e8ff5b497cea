#pragma once
// Tremolo ("trem"): the stereo signal times a gain that follows a wavetable LFO. The table can be
// replaced while the kernel renders; the gain then crossfades from the old table to the new one
// over 200 frames at the same phase.
#include <vector>

#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Oscillator.h"

namespace tessaly {

class TremoloDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { frequencyAddress = 0, depthAddress = 1 };

    TremoloDSP();

    // Publishes the stored waveform (the last one handed in while there was no context).
    void init(int channelCount, double sampleRate) override;
    // The published tables stay until the kernel is destroyed: the render thread may hold them.
    void deinit() override;
    // Restarts the LFO at phase 0 at the start of the next render call.
    void reset() override;
    // Not on the render thread. Without a context the values are stored for the next init;
    // with one they are published to the renderer, and tables it has let go of are freed here.
    void setWavetable(const float* table, size_t length, int index) override;
    void process(FrameRange range) noexcept override;

    const WavetableSwap& swap() const { return swap_; }
    const std::vector<float>& storedWaveform() const { return storedWaveform_; }

public:
    bool movesThroughSilence() const noexcept override { return true; }

protected:
    void advanceSilence(AUAudioFrameCount frames) noexcept override;

private:
    ModuleRecord<sp_dynamicosc, sp_dynamicosc_create, sp_dynamicosc_init, sp_dynamicosc_destroy> osc_;
    std::vector<float> storedWaveform_;
    WavetableSwap swap_;
    DeferredReset pendingReset_;
    RampedParameter frequency_;
    RampedParameter depth_;
};

}  // namespace tessaly
