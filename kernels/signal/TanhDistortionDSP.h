#pragma once
// Hyperbolic-tangent distortion with separate shaping of the half-waves ("dist"): one dist module per channel.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Distortion.h"

namespace tessaly {

class TanhDistortionDSP
    : public PerChannelModuleDSP<sp_dist, sp_dist_create, sp_dist_init, sp_dist_compute, sp_dist_destroy> {
public:
    enum : AUParameterAddress {
        pregainAddress = 0,
        postgainAddress = 1,
        positiveShapeParameterAddress = 2,
        negativeShapeParameterAddress = 3
    };

    TanhDistortionDSP();

    void process(FrameRange range) noexcept override;

private:
    RampedParameter pregain_;
    RampedParameter postgain_;
    RampedParameter positiveShapeParameter_;
    RampedParameter negativeShapeParameter_;
};

}  // namespace tessaly
