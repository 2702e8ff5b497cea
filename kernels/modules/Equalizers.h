#pragma once
// Equalizer sections. pareq: a second-order peaking, low-shelf or high-shelf section. eqfil: a
// boost/cut band built from a second-order allpass. One record per channel.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_pareq {
    float fc;  // centre (peaking) or corner (shelves), Hz
    float v;   // linear gain at the centre or on the shelf; 1 is neutral
    float q;
    float mode;  // 0 peaking, 1 low shelf, 2 high shelf (integer part; anything else peaks)
    float xnm1, xnm2, ynm1, ynm2;
    float prv_fc, prv_v, prv_q;
    float b0, b1, b2, a1, a2;
    float tpidsr;  // 2 pi / sr
};

struct sp_eqfil {
    float freq;  // centre, Hz
    float bw;    // bandwidth, Hz
    float gain;  // linear gain at the centre; 1 is neutral, 0 a notch
    float z1, z2;
    float sr;
    float frv, bwv;  // the frequency and bandwidth c and d belong to
    float c, d;
};

int sp_pareq_create(sp_pareq** p);
int sp_pareq_destroy(sp_pareq** p);
int sp_pareq_init(sp_context* sp, sp_pareq* p);
int sp_pareq_compute(sp_context* sp, sp_pareq* p, const float* in, float* out) noexcept;

int sp_eqfil_create(sp_eqfil** p);
int sp_eqfil_destroy(sp_eqfil** p);
int sp_eqfil_init(sp_context* sp, sp_eqfil* p);
int sp_eqfil_compute(sp_context* sp, sp_eqfil* p, const float* in, float* out) noexcept;

}  // namespace tessaly
