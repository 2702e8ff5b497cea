#pragma once
// Band-limited pulse with a variable width: the difference of a band-limited sawtooth (the first
// difference of a sampled parabola) and a fractionally delayed copy of itself.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_blsquare_engine;

struct sp_blsquare {
    sp_blsquare_engine* ud;
    int argpos;
    float* args[3];
    // The controls the owner writes: frequency (Hz), amplitude, width (0 ... 1).
    float* freq;
    float* amp;
    float* width;
};

int sp_blsquare_create(sp_blsquare** p);
int sp_blsquare_destroy(sp_blsquare** p);
// Clears the delay line and the phase; an initialised record keeps its engine (no allocation).
int sp_blsquare_init(sp_context* sp, sp_blsquare* p);
int sp_blsquare_compute(sp_context* sp, sp_blsquare* p, const float* in, float* out) noexcept;

}  // namespace tessaly
