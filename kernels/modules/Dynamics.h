#pragma once
// Level-dependent gains: a feed-forward compressor (peak envelope follower, smoothed gain
// computer in decibels) and a balancer that scales a signal so its power follows a comparator.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_compressor_state {
    float envelope[2];   // now, one sample ago
    float envelope2[2];  // a copy of the envelope
    float reduction[2];  // gain change, dB
    int sampleRate;
    int fs;  // the rate clamped to 1 ... 192,000
    float twoOverFs;
    float attack;  // s
    float ratio;
    float oneOverFs;
    float release;    // s
    float threshold;  // dB
    // The smoothing coefficients and the attack and release they were computed from.
    float cachedAttack, cachedRelease;
    float a, ka, kr;
};

struct sp_compressor {
    sp_compressor_state* faust;
    int argpos;
    float* args[4];  // ratio, threshold, attack, release
    float* ratio;
    float* thresh;
    float* atk;
    float* rel;
};

struct sp_bal {
    float spare[2];
    float ihp;  // half-power frequency of the power estimates, Hz
    float c1, c2;
    float prvq;  // signal power
    float prvr;  // comparator power
    float prva;  // the gain of the previous sample
};

int sp_compressor_create(sp_compressor** p);
int sp_compressor_destroy(sp_compressor** p);
// Allocates the state the first time; later initialisations reset it in place.
int sp_compressor_init(sp_context* sp, sp_compressor* p);
int sp_compressor_compute(sp_context* sp, sp_compressor* p, const float* in, float* out) noexcept;

int sp_bal_create(sp_bal** p);
int sp_bal_destroy(sp_bal** p);
int sp_bal_init(sp_context* sp, sp_bal* p);
int sp_bal_compute(sp_context* sp, sp_bal* p, const float* sig, const float* comp, float* out) noexcept;

}  // namespace tessaly
