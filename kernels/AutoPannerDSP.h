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
    void process(FrameRange range) override;

private:
    sp_osc* osc_ = nullptr;
    sp_ftbl* table_ = nullptr;
    sp_panst* panst_ = nullptr;
    std::vector<float> storedWaveform_;
    RampedParameter frequency_;
    RampedParameter depth_;
};

}  // namespace tessaly
