#pragma once
// Generator of pink noise from seven dice ("pink"): one rampable amplitude, channel 0 computed and copied to the others.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Noise.h"

namespace tessaly {

class PinkNoiseDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { amplitudeAddress = 0, parameterCount };

    PinkNoiseDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the module restarts at the next render call (the random sequence runs on).
    void reset() override;
    void process(FrameRange range) noexcept override;

    const sp_pinknoise* module() const { return module_.get(); }

private:
    ModuleRecord<sp_pinknoise, sp_pinknoise_create, sp_pinknoise_init, sp_pinknoise_destroy> module_;
    DeferredReset pendingReset_;
    RampedParameter amplitude_;
};

}  // namespace tessaly
