/*
 * Filters one sample per call through two kinds of second-order section. The first derives five
 * normalised coefficients from frequency, gain and q and runs them over the last two inputs and
 * outputs. The second runs an allpass and mixes its output with the input, so gain acts only
 * around the centre frequency. Each recomputes its trigonometry only when a cached setting
 * differs, and clears its history when a result is not finite. Init sets the caches and history
 * that compute relies on.
 */
#include "kernels/modules/Equalizers.h"

#include <cmath>

#include "kernels/modules/ModuleSupport.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

// A q of 0 divides by zero; towards it the shelves' middle band sinks to silence (about
// -20 log10(q / 0.707) dB at the corner). Smaller settings are held at this one.
constexpr float kMinimumQ = 0.1f;

void pareqCoefficients(const sp_context* sp, sp_pareq* p) noexcept {
    const float fc = belowNyquist(p->fc, sp->sr);
    const float q = p->q >= kMinimumQ ? p->q : kMinimumQ;
    const float v = p->v;
    const float w = fc * p->tpidsr;
    // The range test comes before the cast, so NaN and huge values select peaking instead of an
    // undefined conversion. Truncation maps -0.5 to 0 and 2.9 to 2.
    const int mode = p->mode > -1.0f && p->mode < 3.0f ? static_cast<int>(p->mode) : 0;
    double B0, B1, B2, A1;
    float k, k2, kq;
    if (mode == 1 || mode == 2) {
        // The shelves take the square root of 2 x gain: a negative gain has no shelf.
        const float shelfGain = v > 0.0f ? v : 0.0f;
        // The high shelf is the low shelf mirrored in frequency: the angle is measured down from
        // Nyquist and the odd coefficients B1 and A1 change sign. Both changes have to stay
        // together.
        const float angle = mode == 1 ? w * 0.5f : (platform::dsp::kPiF - w) * 0.5f;
        k = static_cast<float>(std::tan(static_cast<double>(angle)));
        // At gain 1 this is sqrt(2), so sk equals k / q when q is 0.707 and numerator and
        // denominator cancel: the shelf is flat at the default q.
        const float s = static_cast<float>(std::sqrt(static_cast<double>(2.0f * shelfGain)));
        k2 = k * k;
        const float vk2 = shelfGain * k2;
        const float sk = s * k;
        kq = k / q;
        const double sign = mode == 1 ? 2.0 : -2.0;
        B0 = 1.0 + static_cast<double>(sk) + static_cast<double>(vk2);
        B1 = sign * (static_cast<double>(vk2) - 1.0);
        B2 = 1.0 - static_cast<double>(sk) + static_cast<double>(vk2);
        A1 = sign * (static_cast<double>(k2) - 1.0);
    } else {
        k = static_cast<float>(std::tan(static_cast<double>(w * 0.5f)));
        k2 = k * k;
        // Gain enters only through this term. At v = 1 it equals kq, so the numerator matches the
        // denominator and the section passes its input unchanged; at the centre the response is r
        // / kq = v.
        const float r = v * k / q;
        kq = k / q;
        B0 = 1.0 + static_cast<double>(r) + static_cast<double>(k2);
        B1 = 2.0 * (static_cast<double>(k2) - 1.0);
        B2 = 1.0 - static_cast<double>(r) + static_cast<double>(k2);
        A1 = B1;
    }
    const float D = static_cast<float>(1.0 + static_cast<double>(kq) + static_cast<double>(k2));
    const float A2 = static_cast<float>(1.0 - static_cast<double>(kq) + static_cast<double>(k2));
    // Dividing through by D makes the leading feedback coefficient 1, which is why compute has no
    // a0.
    const float n = 1.0f / D;
    p->b0 = n * static_cast<float>(B0);
    p->b1 = n * static_cast<float>(B1);
    p->b2 = n * static_cast<float>(B2);
    p->a1 = n * static_cast<float>(A1);
    p->a2 = n * A2;
}

}  // namespace

int sp_pareq_create(sp_pareq** p) { return createRecord(p); }

int sp_pareq_destroy(sp_pareq** p) { return destroyRecord(p); }

int sp_pareq_init(sp_context* sp, sp_pareq* p) {
    p->fc = 1000.0f;
    p->v = 1.0f;
    p->q = 0.707f;
    p->mode = 0.0f;
    p->xnm1 = p->xnm2 = p->ynm1 = p->ynm2 = 0.0f;
    // These differ from the defaults above, so the first compute replaces the zero coefficients.
    p->prv_fc = p->prv_v = p->prv_q = -1.0f;
    p->b0 = p->b1 = p->b2 = p->a1 = p->a2 = 0.0f;
    p->tpidsr = static_cast<float>(platform::dsp::kTwoPi / static_cast<double>(sp->sr));
    return 1;
}

int sp_pareq_compute(sp_context* sp, sp_pareq* p, const float* in, float* out) noexcept {
    if (p->fc != p->prv_fc || p->v != p->prv_v || p->q != p->prv_q) {
        p->prv_fc = p->fc;
        p->prv_v = p->v;
        p->prv_q = p->q;
        pareqCoefficients(sp, p);
    }
    const float x = *in;
    float y = p->b1 * p->xnm1;
    y = std::fma(p->b0, x, y);
    y = std::fma(p->b2, p->xnm2, y);
    y = std::fma(-p->a1, p->ynm1, y);
    y = std::fma(-p->a2, p->ynm2, y);
    // The outputs feed back, so one infinity or NaN kept here would spoil every later sample;
    // clearing all four values lets the filter recover.
    if (std::isfinite(y)) {
        p->xnm2 = p->xnm1;
        p->xnm1 = x;
        p->ynm2 = p->ynm1;
        p->ynm1 = y;
    } else {
        p->xnm1 = p->xnm2 = p->ynm1 = p->ynm2 = 0.0f;
    }
    *out = y;
    return 1;
}

int sp_eqfil_create(sp_eqfil** p) { return createRecord(p); }

int sp_eqfil_destroy(sp_eqfil** p) { return destroyRecord(p); }

int sp_eqfil_init(sp_context* sp, sp_eqfil* p) {
    p->freq = 1000.0f;
    p->bw = 125.0f;
    p->gain = 2.0f;
    p->z1 = p->z2 = 0.0f;
    p->sr = static_cast<float>(sp->sr);
    p->frv = 1000.0f;
    p->bwv = 125.0f;
    // These are 2 pi x 1000 and pi x 125, the default frequency and bandwidth. As frv and bwv
    // already match those defaults, the first compute does not derive c and d, so a changed
    // default has to change here too.
    p->d = static_cast<float>(std::cos(6283.185307179586 / static_cast<double>(p->sr)));
    p->c = static_cast<float>(std::tan(392.6990816987241 / static_cast<double>(p->sr)));
    return 1;
}

int sp_eqfil_compute(sp_context* sp, sp_eqfil* p, const float* in, float* out) noexcept {
    if (p->bw != p->bwv || p->freq != p->frv) {
        p->bwv = p->bw;
        p->frv = p->freq;
        const double sr = static_cast<double>(static_cast<float>(sp->sr));
        float bw = belowNyquist(p->bw, sp->sr);
        const float narrowest = kMinimumBandwidthPerRate * static_cast<float>(sp->sr);
        // A bandwidth of 0 would make c = 0 and a = 1, putting the poles on the unit circle where
        // ringing never decays.
        if (bw < narrowest) bw = narrowest;
        p->d = static_cast<float>(std::cos(static_cast<double>(p->freq) * platform::dsp::kTwoPi / sr));
        p->c = static_cast<float>(std::tan(static_cast<double>(bw) * platform::dsp::kPi / sr));
    }
    const float x = *in;
    const float a = static_cast<float>((1.0 - static_cast<double>(p->c)) / (1.0 + static_cast<double>(p->c)));
    const double l = (1.0 + static_cast<double>(a)) * static_cast<double>(p->d);
    const float w = static_cast<float>(std::fma(l, static_cast<double>(p->z1), static_cast<double>(x)) -
                                       static_cast<double>(p->z2 * a));
    // Allpass output: equal to x far from the centre and to -x at it. The mix below therefore
    // gives x in the first case and gain x x in the second.
    const float y = static_cast<float>(std::fma(-l, static_cast<double>(p->z1), static_cast<double>(a * w)) +
                                       static_cast<double>(p->z2));
    *out = std::fma(p->gain, x - y, x + y) * 0.5f;
    if (std::isfinite(w)) {
        p->z2 = p->z1;
        p->z1 = w;
    } else {
        p->z1 = p->z2 = 0.0f;
    }
    return 1;
}

}  // namespace tessaly
