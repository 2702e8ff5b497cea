#pragma once
// Auto-panner ("apan"): an equal-power stereo panner whose position follows a wavetable LFO.
#include <vector>

#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Oscillator.h"
#include "kernels/modules/Panner.h"

namespace tessaly {

class AutoPannerDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { frequencyAddress = 0, depthAddress = 1 };

    AutoPannerDSP();
    ~AutoPannerDSP() override;

    // Builds the LFO's table from the stored waveform. Without one the pan holds the centre.
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // The LFO keeps its phase.
    void reset() override {}
    // Only replaces the stored waveform, which takes effect at the next init.
    void setWavetable(const float* table, size_t length, int index) override;
    // With a one-channel format the channel takes the left gain.
    void process(FrameRange range) noexcept override;

public:
    bool movesThroughSilence() const noexcept override { return true; }

protected:
    void advanceSilence(AUAudioFrameCount frames) noexcept override;

private:
    ModuleRecord<sp_osc, sp_osc_create, sp_osc_init, sp_osc_destroy> osc_;
    sp_ftbl* table_ = nullptr;
    ModuleRecord<sp_panst, sp_panst_create, sp_panst_init, sp_panst_destroy> panst_;
    std::vector<float> storedWaveform_;
    RampedParameter frequency_;
    RampedParameter depth_;
};

}  // namespace tessaly
