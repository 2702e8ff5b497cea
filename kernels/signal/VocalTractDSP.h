#pragma once
// A singing voice ("vocw"): glottal source and vocal tract, controlled by frequency, tongue
// position and diameter, tenseness and nasality. Tongue and velum follow at 512-sample block
// boundaries, frequency and tenseness at glottal period boundaries.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/VocalTract.h"

namespace tessaly {

class VocalTractDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        frequencyAddress = 0,
        tonguePositionAddress,
        tongueDiameterAddress,
        tensenessAddress,
        nasalityAddress,
        parameterCount
    };

    VocalTractDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void process(FrameRange range) noexcept override;

    const sp_vocwrapper* module() const { return wrapper_.get(); }

private:
    ModuleRecord<sp_vocwrapper, sp_vocwrapper_create, sp_vocwrapper_init, sp_vocwrapper_destroy> wrapper_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
