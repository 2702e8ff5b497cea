#pragma once
// Struck and excited models: dripping water (three resonators fed by decaying noise bursts), a
// metal bar on a finite-difference grid, and a plucked string on a noise-filled buffer. Each
// compute takes a trigger: any non-zero value restarts the model.
#include <cstdint>

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_drip {
    float amp;  // never read by compute
    float dettack;
    float num_tubes;
    float damp;
    float shake_max;
    float freq;
    float freq1;
    float freq2;
    float snd_level_prev_shake_max;  // the last energy return
    float shakeEnergy;
    float outputs00, outputs01, outputs10, outputs11, outputs20, outputs21;
    float coeffs00, coeffs01, coeffs10, coeffs11, coeffs20, coeffs21;
    float finalZ0, finalZ1, finalZ2;
    float sndLevel;
    float gains0, gains1, gains2;
    float center_freqs0, center_freqs1, center_freqs2;
    float soundDecay;
    float systemDecay;
    float num_objects;
    float res_freq0, res_freq1, res_freq2;
    float shake_damp;
    int32_t kloop;
};

int sp_drip_create(sp_drip** p);
int sp_drip_destroy(sp_drip** p);
int sp_drip_init(sp_context* sp, sp_drip* p, float dettack);
int sp_drip_compute(sp_context* sp, sp_drip* p, const float* trig, float* out) noexcept;

struct sp_bar {
    float bcL, bcR;
    float iK;
    float ib;
    float scan;
    float T30;
    float pos;
    float vel;
    float wid;
    float* w;
    float* w1;
    float* w2;
    int32_t step;
    int32_t first;  // struck
    float s0, s1, s2, t0, t1;
    int32_t N;
    sp_auxdata w_aux;
};

int sp_bar_create(sp_bar** p);
int sp_bar_destroy(sp_bar** p);
// Allocates the grid. A record already initialised at the same grid size keeps its grid and
// clears it in place, so a restart on the render thread does not allocate.
int sp_bar_init(sp_context* sp, sp_bar* p, float iK, float ib);
// Returns 0 and leaves *out alone when a boundary condition does not round to 0 ... 3.
int sp_bar_compute(sp_context* sp, sp_bar* p, const float* trig, float* out) noexcept;
// Grid point n (-2 ... N + 2) of a row.
inline float& sp_bar_at(float* row, int n) noexcept { return row[n + 2]; }

struct sp_pluck {
    float amp;
    float freq;
    float ifreq;
    float sicps;
    int32_t phs256;
    int32_t npts;
    int32_t maxpts;
    sp_auxdata auxch;
    char init;  // idle: 1 until triggered
};

int sp_pluck_create(sp_pluck** p);
int sp_pluck_destroy(sp_pluck** p);
int sp_pluck_init(sp_context* sp, sp_pluck* p, float ifreq);
int sp_pluck_compute(sp_context* sp, sp_pluck* p, const float* trig, float* out) noexcept;
// The buffer: npts + 1 floats.
inline float* sp_pluck_buffer(sp_pluck* p) noexcept { return static_cast<float*>(p->auxch.ptr); }

}  // namespace tessaly
