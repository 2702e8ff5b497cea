#pragma once
// Equal-power stereo panner ("pan2") over one panst module.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Panner.h"

namespace tessaly {

class PannerDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { panAddress = 0 };

    PannerDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Re-initialises the module at the start of the next render call, on the render thread.
    void reset() override;
    // With a one-channel format the channel takes the left gain.
    void process(FrameRange range) noexcept override;

    const sp_panst* module() const { return panst_.get(); }

private:
    ModuleRecord<sp_panst, sp_panst_create, sp_panst_init, sp_panst_destroy> panst_;
    DeferredReset pendingReset_;
    RampedParameter pan_;
};

}  // namespace tessaly
