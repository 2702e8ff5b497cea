#pragma once
// Phase-distortion oscillator ("pdho"): a phase ramp bent at a movable knee before it reads the
// stored waveform. The table is built from the waveform at init.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/signal/StoredTable.h"
#include "kernels/modules/PhaseDistortion.h"

namespace tessaly {

class PhaseDistortionOscillatorDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        frequencyAddress = 0,
        amplitudeAddress,
        phaseDistortionAddress,
        detuningOffsetAddress,
        detuningMultiplierAddress,
        parameterCount
    };

    PhaseDistortionOscillatorDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the warper restarts at the next render call; the phase runs on.
    void reset() override;
    // Not on the render thread: stores a copy (values that are not finite become 0) and resets.
    // The table is built from it at the next init.
    void setWavetable(const float* table, size_t length, int index) override;
    void process(FrameRange range) noexcept override;

    const std::vector<float>& storedWaveform() const { return table_.waveform(); }
    const sp_phasor* phasor() const { return phasor_.get(); }

private:
    ModuleRecord<sp_pdhalf, sp_pdhalf_create, sp_pdhalf_init, sp_pdhalf_destroy> pdhalf_;
    ModuleRecord<sp_tabread, sp_tabread_create, sp_tabread_init, sp_tabread_destroy> tabread_;
    ModuleRecord<sp_phasor, sp_phasor_create, sp_phasor_init, sp_phasor_destroy> phasor_;
    StoredTable table_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
