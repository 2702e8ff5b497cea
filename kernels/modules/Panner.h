#pragma once
// Equal-power stereo panner: each input channel keeps its side and is scaled by the law's gain.

#include "kernels/modules/SignalModule.h"

#include <cstdint>

namespace tessaly {

struct sp_panst {
    float pan;     // -1 left, 0 centre, 1 right
    uint32_t type; // pan law; 0 is equal power, the only law
    // Gains of the last position seen: the trig runs only when the position moves.
    float lastPan;
    bool gainsValid;
    double gainLeft;
    double gainRight;
};

int sp_panst_create(sp_panst** p);
int sp_panst_destroy(sp_panst** p);
int sp_panst_init(sp_context* sp, sp_panst* p) noexcept;
int sp_panst_compute(sp_context* sp, sp_panst* p, const float* in1, const float* in2, float* out1, float* out2) noexcept;
// `frames` frames at the record's current position, as that many sp_panst_compute calls render
// them; each output may be its input's buffer, and out2 may be null.
int sp_panst_compute_block(sp_context* sp, sp_panst* p, const float* in1, const float* in2, float* out1, float* out2,
                           uint32_t frames) noexcept;

}  // namespace tessaly
