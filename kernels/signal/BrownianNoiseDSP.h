#pragma once
// Generator of Brownian noise, a bounded random walk ("bron"): one rampable amplitude, channel 0 computed and copied to the others.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Noise.h"

namespace tessaly {

class BrownianNoiseDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { amplitudeAddress = 0, parameterCount };

    BrownianNoiseDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the module restarts at the next render call (the random sequence runs on).
    void reset() override;
    void process(FrameRange range) noexcept override;

    const sp_brown* module() const { return module_.get(); }

private:
    ModuleRecord<sp_brown, sp_brown_create, sp_brown_init, sp_brown_destroy> module_;
    DeferredReset pendingReset_;
    RampedParameter amplitude_;
};

}  // namespace tessaly
