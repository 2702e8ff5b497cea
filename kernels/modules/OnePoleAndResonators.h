#pragma once
// Small filters: the first-order low-pass given by its half-power point (tone) and its
// complement (atone), a DC blocker, a two-pole resonant band-pass (reson), a modal resonator
// (mode), a formant filter made of two resonators (fofilt) and a string resonator: a tuned delay
// line with low-pass damping, allpass fine tuning and feedback (streson). One record per channel.

#include <cstdint>

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_tone {
    float hp;  // half-power point, Hz
    float c1, c2;
    float yt1;  // tone: the previous output; atone: the previous output minus the previous input
    float prvhp;
    float tpidsr;
};
using sp_atone = sp_tone;

struct sp_dcblock {
    float iskip;
    float outputs;  // previous output
    float inputs;   // previous input
    float gain;
};

struct sp_reson {
    float freq;  // centre, Hz
    float bw;    // bandwidth, Hz; its magnitude is used
    float imode;
    float c1, c2, c3;
    float yt1, yt2;
    float cosf;
    float prvfreq, prvbw;
    float tpidsr;
};

struct sp_mode {
    float freq;  // Hz
    float q;     // quality factor
    float xnm1, ynm1, ynm2;
    float a0, a1, a2;
    float d;  // output scale
    float lfq, lq;
    float sr;
};

struct sp_fofilt {
    float freq;  // centre, Hz
    float atk;   // impulse-response attack, s
    float dec;   // impulse-response decay, s
    float istor;
    float tpidsr;
    float sr;
    float delay[4];  // resonator 1 newest, previous; resonator 2 newest, previous
    float r1, r2, cosang;  // the radii and cos(angle) the delays were last run with
};

struct sp_streson {
    float freq;  // fundamental, Hz
    float fdbgain;
    float LPdelay;
    float APdelay;
    float* Cdelay;
    sp_auxdata buf;
    int32_t wpointer;
    int32_t rpointer;
    int32_t size;
};

int sp_tone_create(sp_tone** p);
int sp_tone_destroy(sp_tone** p);
int sp_tone_init(sp_context* sp, sp_tone* p);
int sp_tone_compute(sp_context* sp, sp_tone* p, const float* in, float* out) noexcept;

int sp_atone_create(sp_atone** p);
int sp_atone_destroy(sp_atone** p);
int sp_atone_init(sp_context* sp, sp_atone* p);
int sp_atone_compute(sp_context* sp, sp_atone* p, const float* in, float* out) noexcept;

int sp_dcblock_create(sp_dcblock** p);
int sp_dcblock_destroy(sp_dcblock** p);
int sp_dcblock_init(sp_context* sp, sp_dcblock* p);
int sp_dcblock_compute(sp_context* sp, sp_dcblock* p, const float* in, float* out) noexcept;
// Two channels (two records) for `frames` frames, as frame-by-frame calls render them; inputs are
// read before the frame's outputs are written.
int sp_dcblock_compute_pair(sp_context* sp, sp_dcblock* a, sp_dcblock* b, const float* inA, const float* inB, float* outA,
                            float* outB, uint32_t frames) noexcept;

int sp_reson_create(sp_reson** p);
int sp_reson_destroy(sp_reson** p);
int sp_reson_init(sp_context* sp, sp_reson* p);
int sp_reson_compute(sp_context* sp, sp_reson* p, const float* in, float* out) noexcept;

int sp_mode_create(sp_mode** p);
int sp_mode_destroy(sp_mode** p);
int sp_mode_init(sp_context* sp, sp_mode* p);
int sp_mode_compute(sp_context* sp, sp_mode* p, const float* in, float* out) noexcept;

int sp_fofilt_create(sp_fofilt** p);
int sp_fofilt_destroy(sp_fofilt** p);
int sp_fofilt_init(sp_context* sp, sp_fofilt* p);
int sp_fofilt_compute(sp_context* sp, sp_fofilt* p, const float* in, float* out) noexcept;

int sp_streson_create(sp_streson** p);
int sp_streson_destroy(sp_streson** p);
// Allocates a zeroed line of rate / 20 samples; a record initialised before keeps its line
// (cleared) when the length is the same, so re-initialising at the same rate allocates nothing.
int sp_streson_init(sp_context* sp, sp_streson* p);
int sp_streson_compute(sp_context* sp, sp_streson* p, const float* in, float* out) noexcept;

}  // namespace tessaly
