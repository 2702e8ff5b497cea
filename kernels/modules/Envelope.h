#pragma once
// Gated attack-decay-sustain-release envelope made of one-pole segments.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_adsr {
    float atk;  // s
    float dec;  // s
    float sus;  // level, relative to the gate
    float rel;  // s
    float a;    // the current segment's pole
    float b;    // 1 - a
    float y;
    float x;     // the current segment's target
    float prev;  // the previous gate
    int mode;
};

enum : int { kAdsrClear = 0, kAdsrAttack = 1, kAdsrDecay = 2, kAdsrRelease = 4 };

int sp_adsr_create(sp_adsr** p);
int sp_adsr_destroy(sp_adsr** p);
int sp_adsr_init(sp_context* sp, sp_adsr* p);
// One envelope sample for the gate value (0 closed, up to 1 open at full velocity).
int sp_adsr_compute(sp_context* sp, sp_adsr* p, const float* gate, float* out) noexcept;

}  // namespace tessaly
