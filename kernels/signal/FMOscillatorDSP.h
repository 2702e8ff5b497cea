#pragma once
// Two-operator FM tone generator ("fosc"): carrier at base × carrier multiplier, modulator at
// base × modulating multiplier, both reading one table built from the stored waveform at init.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/signal/StoredTable.h"
#include "kernels/modules/FMOscillator.h"

namespace tessaly {

class FMOscillatorDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        baseFrequencyAddress = 0,
        carrierMultiplierAddress,
        modulatingMultiplierAddress,
        modulationIndexAddress,
        amplitudeAddress,
        parameterCount
    };

    FMOscillatorDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: both phases restart at 0 at the start of the next render call.
    void reset() override;
    // Not on the render thread: stores a copy (values that are not finite become 0) and resets.
    // The table is built from it at the next init.
    void setWavetable(const float* table, size_t length, int index) override;
    void process(FrameRange range) noexcept override;

    const std::vector<float>& storedWaveform() const { return table_.waveform(); }

private:
    ModuleRecord<sp_fosc, sp_fosc_create, sp_fosc_init, sp_fosc_destroy> fosc_;
    StoredTable table_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
