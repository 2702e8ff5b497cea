#pragma once
// Equal-power stereo panner ("pan2") over one panst module.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Panner.h"

namespace tessaly {

class PannerDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { panAddress = 0 };

    PannerDSP();
    ~PannerDSP() override;

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void reset() override;
    // With a one-channel format the channel takes the left gain.
    void process(FrameRange range) override;

private:
    sp_panst* panst_ = nullptr;
    RampedParameter pan_;
};

}  // namespace tessaly
