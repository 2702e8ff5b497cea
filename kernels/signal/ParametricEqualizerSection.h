#pragma once
// The three parametric equalizer kernels: one pareq module per channel in one mode (0 peaking,
// 1 low shelf, 2 high shelf), set after every initialisation; frequency, gain and q at addresses
// 0, 1 and 2.
#include "kernels/PerChannelModuleDSP.h"
#include "kernels/modules/Equalizers.h"

namespace tessaly {

template <int Mode>
class ParametricEqualizerSection
    : public PerChannelModuleDSP<sp_pareq, sp_pareq_create, sp_pareq_init, sp_pareq_compute, sp_pareq_destroy> {
public:
    void process(FrameRange range) noexcept override {
        run(range, [this](sp_pareq& left, sp_pareq& right) noexcept {
            left.fc = right.fc = frequency_.getAndStep();
            left.v = right.v = gain_.getAndStep();
            left.q = right.q = q_.getAndStep();
        });
    }

protected:
    ParametricEqualizerSection() {
        parameters[0] = &frequency_;
        parameters[1] = &gain_;
        parameters[2] = &q_;
    }
    void configure(sp_pareq& record) noexcept override { record.mode = static_cast<float>(Mode); }

private:
    RampedParameter frequency_;
    RampedParameter gain_;
    RampedParameter q_;
};

}  // namespace tessaly
