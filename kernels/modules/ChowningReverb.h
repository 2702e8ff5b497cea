#pragma once
// Reverb of three Schroeder allpasses in series followed by four parallel feedback combs; the
// delays are fixed numbers of samples whatever the sample rate.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_jcrev_state;

struct sp_jcrev {
    sp_jcrev_state* ud;
};

int sp_jcrev_create(sp_jcrev** p);
int sp_jcrev_destroy(sp_jcrev** p);
// Clears the state; an initialised record keeps its memory (no allocation).
int sp_jcrev_init(sp_context* sp, sp_jcrev* p);
int sp_jcrev_compute(sp_context* sp, sp_jcrev* p, const float* in, float* out) noexcept;

}  // namespace tessaly
