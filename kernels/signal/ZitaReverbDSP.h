#pragma once
// Stereo eight-line feedback-delay-network reverb ("zita") over one zitarev module.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/ZitaReverb.h"

namespace tessaly {

class ZitaReverbDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        predelayAddress = 0,
        crossoverFrequencyAddress,
        lowReleaseTimeAddress,
        midReleaseTimeAddress,
        dampingFrequencyAddress,
        equalizerFrequency1Address,
        equalizerLevel1Address,
        equalizerFrequency2Address,
        equalizerLevel2Address,
        dryWetMixAddress,
        parameterCount
    };

    ZitaReverbDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the network is cleared at the start of the next render call, in its own memory.
    void reset() override;
    // Address n drives module slot n; the output level keeps 0 dB. With a one-channel format the
    // channel feeds both inputs and takes the left output.
    void process(FrameRange range) noexcept override;

    const sp_zitarev* module() const { return zita_.get(); }

private:
    ModuleRecord<sp_zitarev, sp_zitarev_create, sp_zitarev_init, sp_zitarev_destroy> zita_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
