#include "kernels/modules/Butterworth.h"

#include <cmath>

#include "kernels/modules/ModuleSupport.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
// Below these fractions of the rate the float recursion's poles sit within a few float steps of
// the unit circle: a low-pass then misses its DC gain by decibels (tens of them at 1e-5) and a
// band-reject fills its notch. Lower settings are held here.
constexpr float kMinimumCutoffPerRate = 1e-4f;

template <typename Record>
void initCommon(sp_context* sp, Record* p) {
    p->sr = static_cast<float>(sp->sr);
    p->freq = 1000.0f;
    p->istor = 0.0f;
    p->lkf = 0.0f;
    for (float& a : p->a) a = 0.0f;
    p->pidsr = static_cast<float>(platform::dsp::kPi / static_cast<double>(sp->sr));
}

// The shared recursion: two states, five coefficients.
inline float section(float* a, float x) noexcept {
    const float t = std::fma(-a[5], a[7], std::fma(-a[4], a[6], x));
    const float y = std::fma(a[3], a[7], std::fma(a[1], t, a[2] * a[6]));
    // A non-finite value clears both states: keeping the other one could leave a huge finite
    // state that overflows again on the next sample.
    if (std::isfinite(t)) {
        a[7] = a[6];
        a[6] = t;
    } else {
        a[6] = a[7] = 0.0f;
    }
    return y;
}

// Pre-warped cutoff, held inside the range the section can represent.
inline float warpedCutoff(const sp_butlp* p, int sr) noexcept {
    float f = belowNyquist(p->freq, sr);
    const float lowest = kMinimumCutoffPerRate * static_cast<float>(sr);
    if (f < lowest) f = lowest;
    return f * p->pidsr;
}

// Low-pass and high-pass share a1 and a5; C is 1/tan(p) for the low-pass, tan(p) for the high-pass.
inline void sharedCoefficients(float* a, float C) noexcept {
    const float C2 = C * C;
    const double c = static_cast<double>(C);
    a[1] = static_cast<float>(1.0 / (std::fma(kSqrt2, c, 1.0) + static_cast<double>(C2)));
    a[3] = a[1];
    a[5] = static_cast<float>((std::fma(-kSqrt2, c, 1.0) + static_cast<double>(C2)) * static_cast<double>(a[1]));
}

inline float bandwidthAngle(const sp_butbp* p, int sr) noexcept {
    float b = belowNyquist(p->bw, sr);
    const float narrowest = kMinimumBandwidthPerRate * static_cast<float>(sr);
    if (b < narrowest) b = narrowest;
    return b * p->pidsr;
}

}  // namespace

int sp_butlp_create(sp_butlp** p) { return createRecord(p); }

int sp_butlp_destroy(sp_butlp** p) { return destroyRecord(p); }

int sp_butlp_init(sp_context* sp, sp_butlp* p) {
    initCommon(sp, p);
    return 1;
}

int sp_butlp_compute(sp_context* sp, sp_butlp* p, const float* in, float* out) noexcept {
    if (!(p->freq > 0.0f)) {
        *out = 0.0f;
        return 1;
    }
    if (p->freq != p->lkf) {
        p->lkf = p->freq;
        const float C = static_cast<float>(1.0 / std::tan(static_cast<double>(warpedCutoff(p, sp->sr))));
        sharedCoefficients(p->a, C);
        p->a[2] = p->a[1] + p->a[1];
        p->a[4] = 2.0f * (1.0f - C * C) * p->a[1];
    }
    *out = section(p->a, *in);
    return 1;
}

int sp_buthp_create(sp_buthp** p) { return sp_butlp_create(p); }
int sp_buthp_destroy(sp_buthp** p) { return sp_butlp_destroy(p); }
int sp_buthp_init(sp_context* sp, sp_buthp* p) { return sp_butlp_init(sp, p); }

int sp_buthp_compute(sp_context* sp, sp_buthp* p, const float* in, float* out) noexcept {
    if (!(p->freq > 0.0f)) {
        *out = 0.0f;
        return 1;
    }
    if (p->freq != p->lkf) {
        p->lkf = p->freq;
        const float C = static_cast<float>(std::tan(static_cast<double>(warpedCutoff(p, sp->sr))));
        sharedCoefficients(p->a, C);
        p->a[2] = -(p->a[1] + p->a[1]);
        p->a[4] = 2.0f * (C * C - 1.0f) * p->a[1];
    }
    *out = section(p->a, *in);
    return 1;
}

int sp_butbp_create(sp_butbp** p) { return createRecord(p); }

int sp_butbp_destroy(sp_butbp** p) { return destroyRecord(p); }

int sp_butbp_init(sp_context* sp, sp_butbp* p) {
    initCommon(sp, p);
    p->bw = 10.0f;
    p->lkb = 0.0f;
    p->tpidsr = static_cast<float>(platform::dsp::kTwoPi / static_cast<double>(sp->sr));
    return 1;
}

int sp_butbp_compute(sp_context* sp, sp_butbp* p, const float* in, float* out) noexcept {
    // No band at all passes nothing.
    if (!(p->bw > 0.0f)) {
        *out = 0.0f;
        return 1;
    }
    if (p->bw != p->lkb || p->freq != p->lkf) {
        p->lkf = p->freq;
        p->lkb = p->bw;
        const float C = static_cast<float>(1.0 / std::tan(static_cast<double>(bandwidthAngle(p, sp->sr))));
        const float D = static_cast<float>(2.0 * std::cos(static_cast<double>(p->freq * p->tpidsr)));
        float* a = p->a;
        a[1] = static_cast<float>(1.0 / (1.0 + static_cast<double>(C)));
        a[2] = 0.0f;
        a[3] = -a[1];
        a[4] = -(C * D) * a[1];
        a[5] = (C - 1.0f) * a[1];
    }
    *out = section(p->a, *in);
    return 1;
}

int sp_butbr_create(sp_butbr** p) { return sp_butbp_create(p); }
int sp_butbr_destroy(sp_butbr** p) { return sp_butbp_destroy(p); }

int sp_butbr_init(sp_context* sp, sp_butbr* p) {
    sp_butbp_init(sp, p);
    p->bw = 1000.0f;
    return 1;
}

int sp_butbr_compute(sp_context* sp, sp_butbr* p, const float* in, float* out) noexcept {
    // A band of no width rejects nothing: the signal passes.
    if (!(p->bw > 0.0f)) {
        *out = *in;
        return 1;
    }
    if (p->bw != p->lkb || p->freq != p->lkf) {
        p->lkf = p->freq;
        p->lkb = p->bw;
        const float C = static_cast<float>(std::tan(static_cast<double>(bandwidthAngle(p, sp->sr))));
        const float D = static_cast<float>(2.0 * std::cos(static_cast<double>(p->freq * p->tpidsr)));
        float* a = p->a;
        a[1] = static_cast<float>(1.0 / (1.0 + static_cast<double>(C)));
        a[2] = -(D * a[1]);
        a[3] = a[1];
        a[4] = a[2];
        a[5] = (1.0f - C) * a[1];
    }
    *out = section(p->a, *in);
    return 1;
}

}  // namespace tessaly
