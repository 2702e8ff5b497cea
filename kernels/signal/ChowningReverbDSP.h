#pragma once
// Stereo reverb ("jcrv") of fixed allpass and comb delays, one jcrev module per channel; no parameters.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/ChowningReverb.h"

namespace tessaly {

class ChowningReverbDSP : public SignalModuleDSPBase {
public:
    ChowningReverbDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: both reverbs are cleared at the start of the next render call.
    void reset() override;
    void process(FrameRange range) noexcept override;

private:
    using Record = ModuleRecord<sp_jcrev, sp_jcrev_create, sp_jcrev_init, sp_jcrev_destroy>;
    Record left_;
    Record right_;
    DeferredReset pendingReset_;
};

}  // namespace tessaly
