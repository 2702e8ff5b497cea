#pragma once
// Second-order Butterworth low-pass, high-pass, band-pass and band-reject sections: one shared
// recursion, four coefficient sets. One record per channel.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

// Low-pass and high-pass.
struct sp_butlp {
    float sr;
    float freq;  // cutoff, Hz
    float istor;
    float lkf;    // the cutoff the coefficients belong to
    float a[8];   // a[1] ... a[5] coefficients, a[6] and a[7] the two states
    float pidsr;  // pi / sr
};
using sp_buthp = sp_butlp;

// Band-pass and band-reject.
struct sp_butbp {
    float sr;
    float freq;  // centre, Hz
    float bw;    // bandwidth, Hz
    float istor;
    float lkf;
    float lkb;
    float a[8];
    float pidsr;
    float tpidsr;  // 2 pi / sr
};
using sp_butbr = sp_butbp;

int sp_butlp_create(sp_butlp** p);
int sp_butlp_destroy(sp_butlp** p);
int sp_butlp_init(sp_context* sp, sp_butlp* p);
int sp_butlp_compute(sp_context* sp, sp_butlp* p, const float* in, float* out) noexcept;

int sp_buthp_create(sp_buthp** p);
int sp_buthp_destroy(sp_buthp** p);
int sp_buthp_init(sp_context* sp, sp_buthp* p);
int sp_buthp_compute(sp_context* sp, sp_buthp* p, const float* in, float* out) noexcept;

int sp_butbp_create(sp_butbp** p);
int sp_butbp_destroy(sp_butbp** p);
int sp_butbp_init(sp_context* sp, sp_butbp* p);
int sp_butbp_compute(sp_context* sp, sp_butbp* p, const float* in, float* out) noexcept;

int sp_butbr_create(sp_butbr** p);
int sp_butbr_destroy(sp_butbr** p);
int sp_butbr_init(sp_context* sp, sp_butbr* p);
int sp_butbr_compute(sp_context* sp, sp_butbr* p, const float* in, float* out) noexcept;

}  // namespace tessaly
