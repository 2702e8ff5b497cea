#pragma once
// Dripping water ("drip"): a burst of drops at init and at every note-on, dying away by the
// system decay. Its amplitude parameter has no effect on the sound.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/PhysicalModels.h"

namespace tessaly {

class DripDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        intensityAddress = 0,
        dampingFactorAddress,
        energyReturnAddress,
        mainResonantFrequencyAddress,
        firstResonantFrequencyAddress,
        secondResonantFrequencyAddress,
        amplitudeAddress,
        parameterCount
    };
    static constexpr float kAttackDuration = 0.9f;

    DripDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the model restarts at the next render call.
    void reset() override;
    void process(FrameRange range) noexcept override;

    const sp_drip* module() const { return drip_.get(); }

private:
    ModuleRecord<sp_drip, sp_drip_create, sp_drip_init, sp_drip_destroy> drip_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
