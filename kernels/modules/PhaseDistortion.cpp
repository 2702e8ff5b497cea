/*
 * Holds three independent one-sample kernels: a wrapping phase ramp, a warper that bends a ramp at
 * a movable breakpoint, and a table reader with linear interpolation. Each is set up by its init
 * and then advanced or evaluated one frame per compute. Only the ramp changes its own position
 * from frame to frame; the warper works from its input and its controls, and the reader from its
 * index field, not from the input pointer.
 */
#include "kernels/modules/PhaseDistortion.h"

#include <cmath>
#include <cstdint>

#include "kernels/modules/ModuleSupport.h"

namespace tessaly {

int sp_phasor_create(sp_phasor** p) { return createRecord(p); }
int sp_phasor_destroy(sp_phasor** p) { return destroyRecord(p); }

int sp_phasor_init(sp_context* sp, sp_phasor* p, float iphs) {
    p->freq = 440.0f;
    p->phs = iphs;
    p->curphs = iphs;
    // The step per hertz is fixed here, so a new sample rate needs another init.
    p->onedsr = 1.0f / static_cast<float>(sp->sr);
    return 1;
}

int sp_phasor_compute(sp_context*, sp_phasor* p, const float*, float* out) noexcept {
    *out = p->curphs;
    float phase = p->curphs + p->freq * p->onedsr;
    if (phase >= 1.0f) {
        // One subtraction is enough for steps below a whole cycle: 0.995 + 0.01 = 1.005 becomes
        // 0.005.
        phase -= 1.0f;
    } else if (phase < 0.0f) {
        // A tiny negative phase such as -1e-9 rounds to exactly 1 here; the range check below then
        // folds it to 0.
        phase += 1.0f;
    }
    // A frequency above the sample rate steps past one correction; a phase that is not
    // finite starts again at 0.
    if (!(phase >= 0.0f && phase < 1.0f)) phase = std::isfinite(phase) ? phase - std::floor(phase) : 0.0f;
    if (!(phase < 1.0f)) phase = 0.0f;
    p->curphs = phase;
    return 1;
}

int sp_pdhalf_create(sp_pdhalf** p) { return createRecord(p); }
int sp_pdhalf_destroy(sp_pdhalf** p) { return destroyRecord(p); }

int sp_pdhalf_init(sp_context*, sp_pdhalf* p) {
    p->amount = 0.0f;
    p->ibipolar = 0.0f;
    p->ifullscale = 1.0f;
    return 1;
}

int sp_pdhalf_compute(sp_context*, sp_pdhalf* p, const float* in, float* out) noexcept {
    const float x = *in;
    const float a = p->amount;
    // A full scale of 0 would end in divisions by zero, so it counts as 1.
    const float F = p->ifullscale == 0.0f ? 1.0f : p->ifullscale;
    if (p->ibipolar == 0.0f) {
        const float half = F * 0.5f;
        float k;
        if (a >= 1.0f) {
            k = F;
        } else if (a <= -1.0f) {
            k = 0.0f;
        } else {
            // Moves the input breakpoint k away from the middle while its output stays at half.
            // With F = 1 and amount 0.5, k is 0.75: an input of 0.375 gives 0.25, and 0.875 gives
            // 0.5 + 0.125 * 2 = 0.75.
            k = static_cast<float>((static_cast<double>(a) + 1.0) * static_cast<double>(half));
        }
        if (x < k) {
            *out = k == 0.0f ? 0.0f : x * half / k;
        } else {
            // With k at full scale the upper segment has no length, and the slope would divide by
            // zero.
            const float slope = k == F ? 0.0f : half / (F - k);
            *out = half + (x - k) * slope;
        }
    } else {
        float b;
        if (a >= 1.0f) {
            b = F;
        } else if (a <= -1.0f) {
            b = -F;
        } else {
            // Here the range is -F ... F and b is the input that maps to 0. With F = 1 and amount
            // 0.5, an input of 0 gives -0.5 / 1.5, about -0.333, while -1 and 1 map to themselves.
            b = F * a;
        }
        if (x < b) {
            const float slope = b == -F ? 0.0f : F / (F + b);
            *out = (x - b) * slope;
        } else {
            const float slope = b == F ? 0.0f : F / (F - b);
            *out = (x - b) * slope;
        }
    }
    return 1;
}

int sp_tabread_create(sp_tabread** p) { return createRecord(p); }
int sp_tabread_destroy(sp_tabread** p) { return destroyRecord(p); }

int sp_tabread_init(sp_context*, sp_tabread* p, sp_ftbl* ft, int mode) {
    p->ft = ft;
    p->mode = static_cast<float>(mode);
    p->offset = 0.0f;
    p->wrap = 0.0f;
    p->mul = ft ? static_cast<float>(ft->size) : 1.0f;
    return 1;
}

int sp_tabread_compute(sp_context*, sp_tabread* p, const float*, float* out) noexcept {
    const sp_ftbl* ft = p->ft;
    if (!ft || ft->size == 0) {
        *out = 0.0f;
        return 1;
    }
    const int64_t L = static_cast<int64_t>(ft->size);
    float mul;
    // A non-zero mode takes the index as a fraction of the table, so 0.5 of 8 entries is position
    // 4; mode 0 takes it in entries.
    if (p->mode != 0.0f) {
        mul = static_cast<float>(L);
    } else {
        p->mul = 1.0f;
        mul = 1.0f;
    }
    const float position = (p->index + p->offset) * mul;
    // Converting a NaN or infinity to an integer is undefined, so such a position must leave
    // before the casts below.
    if (!std::isfinite(position)) {
        *out = 0.0f;
        return 1;
    }
    const float fl = std::floor(position);
    const float frac = position - fl;
    int64_t i;
    if (static_cast<int64_t>(p->wrap) == 0) {
        i = fl < 0.0f ? 0 : (fl >= static_cast<float>(L) ? L - 1 : static_cast<int64_t>(fl));
    } else {
        // For a power-of-two size the mask is a modulo that also folds negative entries: with 8
        // entries, 9 reads entry 1 and -1 reads entry 7.
        i = L == 1 ? 0 : (static_cast<int64_t>(fl) & (L - 1));
        // A size that is not a power of two can leave the mask above the table.
        if (i >= L) i %= L;
    }
    const float* t = ft->tbl;
    *out = t[i] + (t[i + 1] - t[i]) * frac;
    return 1;
}

}  // namespace tessaly
