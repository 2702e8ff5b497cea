#pragma once
// Sine-shaped soft clip up to a hard limit ("clip"): one clip module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Distortion.h"

namespace tessaly {

class ClipperDSP : public PerChannelModuleDSP<sp_clip, sp_clip_create, sp_clip_init, sp_clip_compute, sp_clip_destroy> {
public:
    enum : AUParameterAddress { limitAddress = 0 };

    ClipperDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter limit_;
};

}  // namespace tessaly
