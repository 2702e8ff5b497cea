#pragma once
// Wavetable tone generator ("oscl"): one table, built from the stored waveform at init, played by
// the osc module at frequency × detuning multiplier + detuning offset.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/signal/StoredTable.h"
#include "kernels/modules/Oscillator.h"

namespace tessaly {

class OscillatorDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        frequencyAddress = 0,
        amplitudeAddress,
        detuningOffsetAddress,
        detuningMultiplierAddress,
        parameterCount
    };

    OscillatorDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the phase restarts at 0 at the start of the next render call.
    void reset() override;
    // Not on the render thread: stores a copy (values that are not finite become 0) and resets.
    // The table is built from it at the next init; until then the old table keeps playing.
    void setWavetable(const float* table, size_t length, int index) override;
    void process(FrameRange range) noexcept override;

    const std::vector<float>& storedWaveform() const { return table_.waveform(); }

private:
    ModuleRecord<sp_osc, sp_osc_create, sp_osc_init, sp_osc_destroy> osc_;
    StoredTable table_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
