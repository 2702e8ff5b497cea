#pragma once
// The chorus ("chrs") and flanger ("flgr") kernels over the modulated-delay core: frequency,
// depth, feedback and the wet fraction glide and reach the core once per 8 frames. They register
// no parameter names: the addresses are fixed.
#include "nodes/StereoKernel.h"
#include "sampler/ModulatedDelay.h"

namespace tessaly {

class ModulatedDelayDSP : public StereoKernelBase {
public:
    enum : AUParameterAddress { frequencyAddress = 0, depthAddress = 1, feedbackAddress = 2, dryWetMixAddress = 3 };
    static constexpr uint32_t kControlFrames = 8;

    explicit ModulatedDelayDSP(ModulatedDelayType type);

    void process(FrameRange range) noexcept override;
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    void reset() override {}

    const ModulatedDelay& core() const noexcept { return delay_; }

private:
    ModulatedDelay delay_;
    RampedParameter frequency_, depth_, feedback_, dryWetMix_;
};

class ChorusDSP final : public ModulatedDelayDSP {
public:
    ChorusDSP() : ModulatedDelayDSP(ModulatedDelayType::chorus) {}
};

class FlangerDSP final : public ModulatedDelayDSP {
public:
    FlangerDSP() : ModulatedDelayDSP(ModulatedDelayType::flanger) {}
};

}  // namespace tessaly
