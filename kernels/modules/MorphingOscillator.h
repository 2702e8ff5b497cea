#pragma once
// Wavetable oscillator over several tables of one length with a continuous position between
// neighbouring tables.

#include "kernels/modules/SignalModule.h"

#include <cstdint>

namespace tessaly {

struct sp_oscmorph {
    float freq;
    float amp;
    float iphs;
    int32_t lphs;   // 24-bit phase
    sp_ftbl** tbl;  // not owned
    int32_t inc;
    float wtpos;    // 0 ... 1 across the tables
    int nft;
};

int sp_oscmorph_create(sp_oscmorph** p);
int sp_oscmorph_destroy(sp_oscmorph** p);
// Returns 0 after writing "sp_oscmorph: size mismatch\n" to standard error when the tables differ
// in length; the tables stay bound.
int sp_oscmorph_init(sp_context* sp, sp_oscmorph* p, sp_ftbl** ft, int nft, float iphs);
// A position below 0 (or not finite) plays the first table; one above 1 wraps. Without tables
// the output is 0.
int sp_oscmorph_compute(sp_context* sp, sp_oscmorph* p, const float* in, float* out) noexcept;

}  // namespace tessaly
