#pragma once
// Waveshapers, one record per channel: a sine-shaped soft clip up to a hard limit (clip), a
// modified hyperbolic tangent with separate shaping of the two half-waves (dist), and a bit
// crusher that quantises and then holds values with a sample-and-hold downsampler (bitcrush, fold).

#include <cstdint>

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_clip {
    float lim;  // hard limit
    float k1;   // pi / (2 x limit)
};

struct sp_dist {
    float pregain;
    float postgain;
    float shape1;  // positive half-wave
    float shape2;  // negative half-wave
};

struct sp_fold {
    float incr;  // samples per held value
    float index;
    int32_t sample_index;
    float value;
};

struct sp_bitcrush {
    float bitdepth;
    float srate;  // Hz
    sp_fold* fold;
    float cachedDepth;  // the whole bit depth `levels` was computed for
    float levels;
};

int sp_clip_create(sp_clip** p);
int sp_clip_destroy(sp_clip** p);
int sp_clip_init(sp_context* sp, sp_clip* p);
int sp_clip_compute(sp_context* sp, sp_clip* p, const float* in, float* out) noexcept;

int sp_dist_create(sp_dist** p);
int sp_dist_destroy(sp_dist** p);
int sp_dist_init(sp_context* sp, sp_dist* p);
int sp_dist_compute(sp_context* sp, sp_dist* p, const float* in, float* out) noexcept;

int sp_fold_create(sp_fold** p);
int sp_fold_destroy(sp_fold** p);
int sp_fold_init(sp_context* sp, sp_fold* p);
int sp_fold_compute(sp_context* sp, sp_fold* p, const float* in, float* out) noexcept;

int sp_bitcrush_create(sp_bitcrush** p);
int sp_bitcrush_destroy(sp_bitcrush** p);
// Creates its fold the first time; later initialisations reset it in place.
int sp_bitcrush_init(sp_context* sp, sp_bitcrush* p);
int sp_bitcrush_compute(sp_context* sp, sp_bitcrush* p, const float* in, float* out) noexcept;

}  // namespace tessaly
