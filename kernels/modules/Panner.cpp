/*
 * Scales a left and a right input by a cosine and sine gain pair, so that the squared gains add up
 * to one. The per-frame and block entry points both go through takePosition, which turns the pan
 * field into gains cached in the record. Call sp_panst_init before the first compute, because it
 * marks that cache as stale.
 */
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
    p->gainsValid = false;
    return 1;
}

namespace {
// A NaN position never compares equal, so it is recomputed (and stays visible) every frame.
void takePosition(sp_panst* p) noexcept {
    if (!p->gainsValid || p->pan != p->lastPan) {
        // Maps -1 ... 1 onto 0 ... 1, then onto a quarter turn. Pan 0 gives 0.5 and a quarter of
        // pi, so both gains are about 0.707; pan -1 gives 1 and 0.
        const float position = static_cast<float>((static_cast<double>(p->pan) + 1.0) * 0.5);
        const float theta = static_cast<float>(static_cast<double>(position) * (platform::dsp::kPi / 2.0));
        const double t = theta;
        p->gainLeft = std::cos(t);
        p->gainRight = std::sin(t);
        p->lastPan = p->pan;
        p->gainsValid = true;
    }
}
}  // namespace

int sp_panst_compute(sp_context*, sp_panst* p, const float* in1, const float* in2, float* out1, float* out2) noexcept {
    takePosition(p);
    const float l = *in1;
    const float r = *in2;
    *out1 = static_cast<float>(p->gainLeft * static_cast<double>(l));
    *out2 = static_cast<float>(p->gainRight * static_cast<double>(r));
    return 1;
}

int sp_panst_compute_block(sp_context*, sp_panst* p, const float* in1, const float* in2, float* out1, float* out2,
                           uint32_t frames) noexcept {
    takePosition(p);
    const double left = p->gainLeft, right = p->gainRight;
    for (uint32_t i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so rendering in place does not
        // feed a scaled sample back in.
        const float l = in1[i];
        const float r = in2[i];
        out1[i] = static_cast<float>(left * static_cast<double>(l));
        if (out2) out2[i] = static_cast<float>(right * static_cast<double>(r));
    }
    return 1;
}

}  // namespace tessaly
