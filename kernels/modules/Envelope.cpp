#include "kernels/modules/Envelope.h"

#include <cmath>

#include "kernels/modules/ModuleSupport.h"

namespace tessaly {

namespace {

// exp(-1 / (tau x rate)); a time of 0 (or below) is a jump.
float pole(float tau, const sp_context* sp) noexcept {
    if (!(tau > 0.0f)) return 0.0f;
    return static_cast<float>(std::exp(-1.0 / static_cast<double>(tau * static_cast<float>(sp->sr))));
}

}  // namespace

int sp_adsr_create(sp_adsr** p) { return createRecord(p); }

int sp_adsr_destroy(sp_adsr** p) { return destroyRecord(p); }

int sp_adsr_init(sp_context*, sp_adsr* p) {
    p->atk = 0.1f;
    p->dec = 0.1f;
    p->sus = 0.5f;
    p->rel = 0.3f;
    p->a = p->b = p->y = p->x = p->prev = 0.0f;
    p->mode = kAdsrClear;
    return 1;
}

int sp_adsr_compute(sp_context* sp, sp_adsr* p, const float* gate, float* out) noexcept {
    const float g = *gate;
    if (p->prev < g && p->mode != kAdsrDecay) {
        p->mode = kAdsrAttack;
        p->a = pole(static_cast<float>(static_cast<double>(p->atk) * 0.6), sp);
        p->b = 1.0f - p->a;
    } else if (p->prev > g) {
        p->mode = kAdsrRelease;
        p->a = pole(p->rel, sp);
        p->b = 1.0f - p->a;
    }
    p->x = g;
    p->prev = g;
    switch (p->mode) {
        case kAdsrClear:
            *out = 0.0f;
            break;
        case kAdsrAttack:
            p->y = finiteOrZero(p->b * p->x + p->a * p->y);
            *out = p->y;
            // The attack approaches the gate itself: it hands over to the decay near the gate's
            // value, so a note below full velocity decays to its sustain level too.
            if (static_cast<double>(p->y) > 0.99 * static_cast<double>(p->x)) {
                p->mode = kAdsrDecay;
                p->a = pole(p->dec, sp);
                p->b = 1.0f - p->a;
            }
            break;
        default:
            p->x = g * p->sus;
            p->y = finiteOrZero(p->b * p->x + p->a * p->y);
            *out = p->y;
            break;
    }
    return 1;
}

}  // namespace tessaly
