#pragma once
// Korg 35 style two-pole resonant low-pass: two trapezoidal one-pole low-passes with a one-pole
// high-pass in the feedback path and an optional tanh in the loop. One record per channel.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_wpkorg35 {
    float lpf1G;
    float lpf1State;
    float lpf2G;
    float lpf2Feedback;
    float lpf2State;
    float hpfG;
    float hpfFeedback;
    float hpfState;
    float alpha;
    float cutoff;      // Hz
    float resonance;   // 0 ... 2
    float saturation;  // loop drive; 0 keeps the loop linear
    float prevCutoff;
    float prevResonance;
};

int sp_wpkorg35_create(sp_wpkorg35** p);
int sp_wpkorg35_destroy(sp_wpkorg35** p);
int sp_wpkorg35_init(sp_context* sp, sp_wpkorg35* p) noexcept;
int sp_wpkorg35_compute(sp_context* sp, sp_wpkorg35* p, const float* in, float* out) noexcept;
// `frames` frames at the record's current settings; in and out may be the same buffer.
int sp_wpkorg35_compute_block(sp_context* sp, sp_wpkorg35* p, const float* in, float* out, uint32_t frames) noexcept;
// Two channels (two records) at once, as two block calls would render them.
int sp_wpkorg35_compute_pair(sp_context* sp, sp_wpkorg35* a, sp_wpkorg35* b, const float* inA, const float* inB,
                             float* outA, float* outB, uint32_t frames) noexcept;

}  // namespace tessaly
