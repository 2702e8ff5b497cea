#pragma once
// A delay line with a continuously variable delay time read by cubic interpolation, and feedback.

#include "kernels/modules/SignalModule.h"

#include <cstdint>

namespace tessaly {

struct sp_vdelay {
    float del;     // delay, seconds
    float maxdel;  // seconds
    float feedback;
    float prev;    // last output
    float sr;
    sp_auxdata buf;
    int32_t left;  // write position
    int32_t ringLength;  // samples in the ring: the whole buffer
};

// Samples the buffer of a maximum delay holds at the context's rate: ⌊maxdel × rate⌋ + 1, or 0
// when that is not a finite size that fits 32 bits.
int64_t sp_vdelay_buffer_size(const sp_context* sp, float maxdel);

int sp_vdelay_create(sp_vdelay** p);
int sp_vdelay_destroy(sp_vdelay** p);
// Clears the line; a record that already holds a buffer of the right length keeps it (no allocation).
int sp_vdelay_init(sp_context* sp, sp_vdelay* p, float maxdel);
int sp_vdelay_compute(sp_context* sp, sp_vdelay* p, const float* in, float* out) noexcept;

}  // namespace tessaly
