#pragma once
// Generator of white noise ("wnoz"): one rampable amplitude, channel 0 computed and copied to the others.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Noise.h"

namespace tessaly {

class WhiteNoiseDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { amplitudeAddress = 0, parameterCount };

    WhiteNoiseDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the module restarts at the next render call (the random sequence runs on).
    void reset() override;
    void process(FrameRange range) noexcept override;

    const sp_noise* module() const { return module_.get(); }

private:
    ModuleRecord<sp_noise, sp_noise_create, sp_noise_init, sp_noise_destroy> module_;
    DeferredReset pendingReset_;
    RampedParameter amplitude_;
};

}  // namespace tessaly
