#pragma once
// Resonant low-passes with saturating stages: a four-stage transistor-ladder model run twice per
// sample (moogladder), a three-state filter with asymmetric resonance and distortion (tbvcf) and
// a three-pole low-pass with tanh output distortion (lpf18). One record per channel.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_moogladder {
    float freq;  // cutoff, Hz
    float res;
    float istor;
    float delay[6];    // stage 0-3 outputs, the previous stage 3 output, the filter output
    float tanhstg[3];  // saturated outputs of stages 0-2
    float oldfreq, oldres, oldacr, oldtune;
};

struct sp_tbvcf {
    float fco;  // cutoff, Hz
    float res;
    float dist;
    float asym;  // resonance asymmetry
    float iskip;
    float y, y1, y2;
    float sr;
    float onedsr;
};

struct sp_lpf18 {
    float cutoff;  // Hz
    float res;
    float dist;
    float ay1, ay2, aout;
    float lastin;  // the previous input after the feedback subtraction
    float onedsr;
};

int sp_moogladder_create(sp_moogladder** p);
int sp_moogladder_destroy(sp_moogladder** p);
int sp_moogladder_init(sp_context* sp, sp_moogladder* p);
int sp_moogladder_compute(sp_context* sp, sp_moogladder* p, const float* in, float* out) noexcept;

int sp_tbvcf_create(sp_tbvcf** p);
int sp_tbvcf_destroy(sp_tbvcf** p);
int sp_tbvcf_init(sp_context* sp, sp_tbvcf* p);
int sp_tbvcf_compute(sp_context* sp, sp_tbvcf* p, const float* in, float* out) noexcept;

int sp_lpf18_create(sp_lpf18** p);
int sp_lpf18_destroy(sp_lpf18** p);
int sp_lpf18_init(sp_context* sp, sp_lpf18* p);
int sp_lpf18_compute(sp_context* sp, sp_lpf18* p, const float* in, float* out) noexcept;

}  // namespace tessaly
