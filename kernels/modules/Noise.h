#pragma once
// Noise sources: uniform white noise, pink noise from seven Voss-McCartney dice, and a bounded
// Brownian walk. All draw from the context's random generator; the input argument is ignored.
#include <cstdint>

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_noise {
    float amp;
};

struct sp_pinknoise {
    float amp;
    uint32_t newrand;
    uint32_t prevrand;
    uint32_t seed;
    uint32_t total;
    uint32_t counter;
    uint32_t dice[7];
};

struct sp_brown {
    float brown;  // the walk, always within -8 ... 8
};

int sp_noise_create(sp_noise** p);
int sp_noise_destroy(sp_noise** p);
int sp_noise_init(sp_context* sp, sp_noise* p);
int sp_noise_compute(sp_context* sp, sp_noise* p, const float* in, float* out) noexcept;

int sp_pinknoise_create(sp_pinknoise** p);
int sp_pinknoise_destroy(sp_pinknoise** p);
// Takes its seed from one draw of the context's generator.
int sp_pinknoise_init(sp_context* sp, sp_pinknoise* p);
int sp_pinknoise_compute(sp_context* sp, sp_pinknoise* p, const float* in, float* out) noexcept;
// The die a sample at `counter` replaces: the trailing zero bits of counter & 63, 6 for 0.
int sp_pinknoise_die(uint32_t counter) noexcept;

int sp_brown_create(sp_brown** p);
int sp_brown_destroy(sp_brown** p);
int sp_brown_init(sp_context* sp, sp_brown* p);
// walk × 0.0625: within [-0.5, 0.5].
int sp_brown_compute(sp_context* sp, sp_brown* p, const float* in, float* out) noexcept;
// One step of the walk with a given step: undone (returns false) when it would leave ±8.
bool sp_brown_step(sp_brown* p, float step) noexcept;

// r masked to 31 bits, scaled to [-1, 1) with one fused multiply-add.
inline float sp_bipolar(uint32_t r) noexcept;

}  // namespace tessaly

#include <cmath>

namespace tessaly {
inline float sp_bipolar(uint32_t r) noexcept {
    return std::fma(static_cast<float>(r & 0x7FFFFFFFu) * 4.656612873077393e-10f, 2.0f, -1.0f);
}
}  // namespace tessaly
