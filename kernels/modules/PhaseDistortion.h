#pragma once
// The pieces of the phase-distortion oscillator: a phase ramp, a two-segment phase warper and an
// interpolating table reader.
#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_phasor {
    float freq;
    float phs;  // initial phase
    float curphs;
    float onedsr;
};

int sp_phasor_create(sp_phasor** p);
int sp_phasor_destroy(sp_phasor** p);
int sp_phasor_init(sp_context* sp, sp_phasor* p, float iphs);
// The current phase, then one step on, wrapped once into [0, 1).
int sp_phasor_compute(sp_context* sp, sp_phasor* p, const float* in, float* out) noexcept;

struct sp_pdhalf {
    float amount;
    float ibipolar;
    float ifullscale;
};

int sp_pdhalf_create(sp_pdhalf** p);
int sp_pdhalf_destroy(sp_pdhalf** p);
int sp_pdhalf_init(sp_context* sp, sp_pdhalf* p);
int sp_pdhalf_compute(sp_context* sp, sp_pdhalf* p, const float* in, float* out) noexcept;

struct sp_tabread {
    float index;
    float mode;
    float offset;
    float wrap;
    float mul;
    sp_ftbl* ft;  // not owned
};

int sp_tabread_create(sp_tabread** p);
int sp_tabread_destroy(sp_tabread** p);
int sp_tabread_init(sp_context* sp, sp_tabread* p, sp_ftbl* ft, int mode);
// Interpolates toward the guard entry after the last one. A missing or empty table reads 0.
int sp_tabread_compute(sp_context* sp, sp_tabread* p, const float* in, float* out) noexcept;

}  // namespace tessaly
