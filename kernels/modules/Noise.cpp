/*
 * Renders white, pink and Brownian noise one sample per call, each from its own record that is
 * created, initialised and then handed to its compute function. White noise and the walk draw from
 * the context's generator on every sample, so they share its sequence; pink noise draws once at
 * init and then steps a private seed.
 */
#include "kernels/modules/Noise.h"

#include <cmath>

#include "kernels/modules/ModuleSupport.h"

namespace tessaly {

int sp_noise_create(sp_noise** p) { return createRecord(p); }
int sp_noise_destroy(sp_noise** p) { return destroyRecord(p); }

int sp_noise_init(sp_context*, sp_noise* p) {
    p->amp = 1.0f;
    return 1;
}

int sp_noise_compute(sp_context* sp, sp_noise* p, const float*, float* out) noexcept {
    *out = p->amp * sp_bipolar(sp_rand(sp));
    return 1;
}

int sp_pinknoise_create(sp_pinknoise** p) { return createRecord(p); }
int sp_pinknoise_destroy(sp_pinknoise** p) { return destroyRecord(p); }

int sp_pinknoise_init(sp_context* sp, sp_pinknoise* p) {
    p->amp = 1.0f;
    p->newrand = 0;
    p->prevrand = 0;
    p->seed = sp_rand(sp);
    p->total = 0;
    p->counter = 0;
    for (auto& d : p->dice) d = 0;
    return 1;
}

// Counter 12 is 1100 in binary and gives die 2. Zero has no set bit to stop the loop, so it is
// answered first; the result stays within 0 to 6, the valid dice indices.
int sp_pinknoise_die(uint32_t counter) noexcept {
    const uint32_t c = counter & 63u;
    if (c == 0) return 6;
    int k = 0;
    while (((c >> k) & 1u) == 0) ++k;
    return k;
}

int sp_pinknoise_compute(sp_context*, sp_pinknoise* p, const float*, float* out) noexcept {
    const int k = sp_pinknoise_die(p->counter);
    p->prevrand = p->dice[k];
    p->seed = p->seed * 1664525u + 1013904223u;
    p->newrand = p->seed >> 3;
    p->dice[k] = p->newrand;
    // Keeps total equal to the sum of the seven dice by exchanging only the replaced one. Values
    // are below 2^29, so the dice plus the extra draw below still fit in 32 bits.
    p->total = p->total + p->newrand - p->prevrand;
    p->seed = p->seed * 1103515245u + 12345u;
    p->newrand = p->seed >> 3;
    const float s = static_cast<float>(p->total + p->newrand);
    const float v = std::fma(s, 6.2088173e-10f, -1.0f) - 0.25f;
    const int n = static_cast<int>(v * 16384.0f);
    *out = p->amp * (static_cast<float>(n) / 32767.0f);
    p->counter = p->counter == 0xFFFFFFFEu ? 0u : p->counter + 1u;
    return 1;
}

int sp_brown_create(sp_brown** p) { return createRecord(p); }
int sp_brown_destroy(sp_brown** p) { return destroyRecord(p); }

int sp_brown_init(sp_context*, sp_brown* p) {
    p->brown = 0.0f;
    return 1;
}

bool sp_brown_step(sp_brown* p, float step) noexcept {
    p->brown += step;
    if (p->brown < -8.0f || p->brown > 8.0f) {
        p->brown -= step;
        return false;
    }
    return true;
}

int sp_brown_compute(sp_context* sp, sp_brown* p, const float*, float* out) noexcept {
    // A step of at most 0.5 from inside ±8 has at least a half chance to stay inside, so the
    // redraws end; a state that is not finite starts the walk again.
    if (!std::isfinite(p->brown)) p->brown = 0.0f;
    while (!sp_brown_step(p, sp_bipolar(sp_rand(sp)) * 0.5f)) {
    }
    *out = p->brown * 0.0625f;
    return 1;
}

}  // namespace tessaly
