#pragma once
// Band-limited pulse generator ("pwmo") with a variable pulse width over the blsquare module, at
// frequency × detuning multiplier + detuning offset.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/PulseOscillator.h"

namespace tessaly {

class PWMOscillatorDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        frequencyAddress = 0,
        amplitudeAddress,
        pulseWidthAddress,
        detuningOffsetAddress,
        detuningMultiplierAddress,
        parameterCount
    };

    PWMOscillatorDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the delay line and the phase are cleared at the start of the next render call.
    void reset() override;
    void process(FrameRange range) noexcept override;

private:
    ModuleRecord<sp_blsquare, sp_blsquare_create, sp_blsquare_init, sp_blsquare_destroy> square_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
