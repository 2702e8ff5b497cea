#include "kernels/modules/Panner.h"

#include <cmath>

#include "platform/dsp/Constants.h"

namespace tessaly {

int sp_panst_create(sp_panst** p) {
    *p = new sp_panst{};
    return 1;
}

int sp_panst_destroy(sp_panst** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_panst_init(sp_context*, sp_panst* p) noexcept {
    p->pan = 0.0f;
    p->type = 0;
    return 1;
}

int sp_panst_compute(sp_context*, sp_panst* p, const float* in1, const float* in2, float* out1, float* out2) noexcept {
    const float position = static_cast<float>((static_cast<double>(p->pan) + 1.0) * 0.5);
    const float theta = static_cast<float>(static_cast<double>(position) * (platform::dsp::kPi / 2.0));
    const double t = theta;
    const float l = *in1;
    const float r = *in2;
    *out1 = static_cast<float>(std::cos(t) * static_cast<double>(l));
    *out2 = static_cast<float>(std::sin(t) * static_cast<double>(r));
    return 1;
}

}  // namespace tessaly
