#pragma once
// Two-operator frequency modulation: a modulator wave shifts the carrier's frequency; both read
// the same table.

#include "kernels/modules/SignalModule.h"

#include <cstdint>

namespace tessaly {

struct sp_fosc {
    float amp;
    float freq;  // base frequency, Hz
    float car;   // carrier multiplier
    float mod;   // modulator multiplier
    float indx;  // modulation index
    float iphs;
    int32_t mphs;  // 24-bit phases, masked before each use
    int32_t cphs;
    sp_ftbl* ft;   // not owned
};

int sp_fosc_create(sp_fosc** p);
int sp_fosc_destroy(sp_fosc** p);
int sp_fosc_init(sp_context* sp, sp_fosc* p, sp_ftbl* ft);
// Without a table, or with an empty one, the output is 0.
int sp_fosc_compute(sp_context* sp, sp_fosc* p, const float* in, float* out) noexcept;

}  // namespace tessaly
