/*
 * Delays a signal through a ring buffer with a fractional, adjustable delay and feedback. Init
 * sizes and clears the ring; each compute then writes at left, reads behind it with interpolation
 * and advances left.
 */
#include "kernels/modules/VariableDelay.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tessaly {

// One sample more than the longest delay, as the newest sample shares the ring: 0.5 s at 48 kHz
// gives 24001. Negative, NaN or oversized requests return 0.
int64_t sp_vdelay_buffer_size(const sp_context* sp, float maxdel) {
    const float samples = maxdel * static_cast<float>(sp->sr);
    if (!(samples >= 0.0f) || samples >= static_cast<float>(std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int64_t>(samples) + 1;
}

int sp_vdelay_create(sp_vdelay** p) {
    *p = new sp_vdelay{};
    return 1;
}

int sp_vdelay_destroy(sp_vdelay** p) {
    if (p && *p) {
        sp_auxdata_free(&(*p)->buf);
        delete *p;
        *p = nullptr;
    }
    return 1;
}

int sp_vdelay_init(sp_context* sp, sp_vdelay* p, float maxdel) {
    int64_t size = sp_vdelay_buffer_size(sp, maxdel);
    // A maximum that is no size at all still gets the one sample a zero delay reads.
    if (size == 0) {
        size = 1;
        maxdel = 0.0f;
    }
    p->maxdel = maxdel;
    p->del = maxdel * 0.5f;
    p->feedback = 0.0f;
    p->prev = 0.0f;
    p->sr = static_cast<float>(sp->sr);
    p->left = 0;
    p->ringLength = static_cast<int32_t>(size);
    const std::size_t bytes = static_cast<std::size_t>(size) * sizeof(float);
    if (p->buf.ptr && p->buf.size == bytes) {
        std::memset(p->buf.ptr, 0, bytes);
    } else {
        // sp_auxdata_alloc overwrites the pointer without freeing, so the old ring goes first.
        sp_auxdata_free(&p->buf);
        sp_auxdata_alloc(&p->buf, bytes);
    }
    return 1;
}

int sp_vdelay_compute(sp_context* sp, sp_vdelay* p, const float* in, float* out) noexcept {
    float* s = static_cast<float*>(p->buf.ptr);
    const int32_t ring = p->ringLength;
    // Stored before the read, so a delay of 0 returns this very sample; prev is the output of the
    // previous call.
    s[p->left] = *in + p->feedback * p->prev;

    // Read position relative to the write position, whole samples i plus a fraction 0 < f <= 1.
    // Delays outside 0 ... the ring's span are taken inside it, so the read never leaves the buffer.
    float delaySamples = static_cast<float>(static_cast<double>(sp->sr) * static_cast<double>(p->del));
    // The negated test also turns NaN into 0.
    if (!(delaySamples >= 0.0f)) delaySamples = 0.0f;
    if (delaySamples > static_cast<float>(ring - 1)) delaySamples = static_cast<float>(ring - 1);
    const float position = -delaySamples;
    int32_t i = static_cast<int32_t>(position);
    float f = position - static_cast<float>(i);
    // A delay of 2.25 gives i = -2 and f = -0.25, which become -3 and 0.75: three quarters of the
    // way from the sample 3 back to the one 2 back.
    if (f < 0.0f || p->left + i < 0) {
        i -= 1;
        f += 1.0f;
    }
    int32_t j = p->left + i;
    if (j < 0) j += ring;
    // One correction is enough, because j is already inside the ring and the offsets run only from
    // -1 to +2.
    auto at = [s, ring](int32_t k) {
        if (k < 0) k += ring;
        if (k >= ring) k -= ring;
        return s[k];
    };
    float y;
    // The cubic needs four distinct neighbours; rings of up to three samples use linear
    // interpolation.
    if (ring > 3) {
        const float c2 = static_cast<float>(static_cast<double>(f * f - 1.0f) * (1.0 / 6.0));
        const float c1 = (f + 1.0f) * 0.5f;
        const float cm1 = c1 - 1.0f - c2;
        const float c1b = c1 - 3.0f * c2;
        const float c0 = 3.0f * c2 - f;
        const float sj = at(j);
        y = (cm1 * at(j - 1) + c0 * sj + c1b * at(j + 1) + c2 * at(j + 2)) * f + sj;
    } else {
        const float sj = at(j);
        y = sj + f * (at(j + 1) - sj);
    }
    *out = y;
    p->prev = y;
    if (++p->left >= ring) p->left = 0;
    return 1;
}

}  // namespace tessaly
