/*
 * Runs a comb or an allpass over a circular buffer: compute reads the oldest sample, then
 * overwrites that slot with the input plus the fed-back sample, so the delay equals the buffer
 * length. Both share one template for set-up and one for release. The loop gain is derived again
 * only when the decay time has changed, so revtime may be altered between samples, but only after
 * init, which resets it to 3.5 s.
 */
#include "kernels/modules/CombAllpass.h"

#include <cmath>
#include <cstring>

namespace tessaly {

namespace {

template <typename Loop>
void initLoop(sp_context* sp, Loop* p, float looptime) {
    p->revtime = 3.5f;
    p->looptime = looptime;
    p->coef = 0.0f;
    // Differs from revtime, which makes the first compute derive coef.
    p->prvt = 0.0f;
    p->bufpos = 0;
    p->bufsize = sp_loop_buffer_size(sp, looptime);
    const std::size_t bytes = std::size_t{p->bufsize} * sizeof(float);
    if (p->aux.ptr && p->aux.size == bytes) {
        std::memset(p->aux.ptr, 0, bytes);
    } else {
        sp_auxdata_free(&p->aux);
        sp_auxdata_alloc(&p->aux, bytes);
    }
}

template <typename Loop>
void destroyLoop(Loop** p) {
    if (p && *p) {
        sp_auxdata_free(&(*p)->aux);
        delete *p;
        *p = nullptr;
    }
}

}  // namespace

uint32_t sp_loop_buffer_size(const sp_context* sp, float looptime) {
    // Rounds to nearest: 0.1 s at 48000 Hz gives 4800.5, cut to 4800.
    const float samples = static_cast<float>(sp->sr) * looptime + 0.5f;
    // Negative, non-finite or absurd loop times get no buffer rather than an undefined size.
    if (!(samples >= 1.0f)) return 0;
    // The largest float below 2^32; what passes this test fits the cast to uint32_t.
    if (samples >= 4294967040.0f) return 0;
    return static_cast<uint32_t>(samples);
}

int sp_comb_create(sp_comb** p) {
    *p = new sp_comb{};
    return 1;
}

int sp_comb_destroy(sp_comb** p) {
    destroyLoop(p);
    return 1;
}

int sp_comb_init(sp_context* sp, sp_comb* p, float looptime) {
    initLoop(sp, p, looptime);
    return 1;
}

int sp_comb_compute(sp_context*, sp_comb* p, const float* in, float* out) noexcept {
    if (p->bufsize == 0) {
        *out = *in;
        return 1;
    }
    if (p->revtime != p->prvt) {
        p->prvt = p->revtime;
        // -6.9078 is ln(0.001), or 60 dB: a 0.1 s loop with revtime 3.5 gets exp(-0.197) = 0.82,
        // and 35 trips bring that to 0.001. Gains below about 1e-16 are taken as 0.
        const float g = p->looptime * -6.9078f / p->revtime;
        p->coef = g < -36.8413615f ? 0.0f : std::exp(g);
    }
    float* buffer = static_cast<float*>(p->aux.ptr);
    const float y = buffer[p->bufpos];
    buffer[p->bufpos] = p->coef * y + *in;
    *out = y;
    if (++p->bufpos >= p->bufsize) p->bufpos = 0;
    return 1;
}

int sp_allpass_create(sp_allpass** p) {
    *p = new sp_allpass{};
    return 1;
}

int sp_allpass_destroy(sp_allpass** p) {
    destroyLoop(p);
    return 1;
}

int sp_allpass_init(sp_context* sp, sp_allpass* p, float looptime) {
    initLoop(sp, p, looptime);
    return 1;
}

int sp_allpass_compute(sp_context*, sp_allpass* p, const float* in, float* out) noexcept {
    if (p->bufsize == 0) {
        *out = *in;
        return 1;
    }
    if (p->revtime != p->prvt) {
        p->prvt = p->revtime;
        p->coef = static_cast<float>(
            std::exp(static_cast<double>(p->looptime) * -6.9078 / static_cast<double>(p->revtime)));
    }
    float* buffer = static_cast<float*>(p->aux.ptr);
    const float y = buffer[p->bufpos];
    const float v = p->coef * y + *in;
    buffer[p->bufpos] = v;
    *out = y - p->coef * v;
    if (++p->bufpos >= p->bufsize) p->bufpos = 0;
    return 1;
}

}  // namespace tessaly
