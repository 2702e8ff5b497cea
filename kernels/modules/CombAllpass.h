#pragma once
// A feedback comb and a Schroeder allpass, each a loop delay with a gain set by a 60 dB decay time.

#include "kernels/modules/SignalModule.h"

#include <cstdint>

namespace tessaly {

struct sp_comb {
    float revtime;   // seconds to decay by 60 dB
    float looptime;  // loop delay, seconds
    float coef;
    float prvt;      // the decay time coef was computed for
    sp_auxdata aux;
    uint32_t bufpos;
    uint32_t bufsize;
};

// The same record, with the allpass's coefficient rule.
struct sp_allpass {
    float revtime;
    float looptime;
    float coef;
    float prvt;
    sp_auxdata aux;
    uint32_t bufpos;
    uint32_t bufsize;
};

// Buffer length of a loop at the context's rate: looptime × rate, rounded.
uint32_t sp_loop_buffer_size(const sp_context* sp, float looptime);

int sp_comb_create(sp_comb** p);
int sp_comb_destroy(sp_comb** p);
// Clears the loop; a record that already holds a buffer of the right length keeps it (no allocation).
int sp_comb_init(sp_context* sp, sp_comb* p, float looptime);
// A loop shorter than half a sample has no buffer: the input passes through.
int sp_comb_compute(sp_context* sp, sp_comb* p, const float* in, float* out) noexcept;

int sp_allpass_create(sp_allpass** p);
int sp_allpass_destroy(sp_allpass** p);
int sp_allpass_init(sp_context* sp, sp_allpass* p, float looptime);
int sp_allpass_compute(sp_context* sp, sp_allpass* p, const float* in, float* out) noexcept;

}  // namespace tessaly
