#include "kernels/modules/Ladders.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "kernels/modules/ModuleSupport.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

constexpr double kThermal = 0.000025;
constexpr float kMaximumStagePole = 0.999f;
// The three-state filter's explicit integration diverges at low cutoffs with distortion (its
// second stage feeds itself 0.1 x distortion per sample) and at high cutoffs with resonance:
// its states are held inside this bound, above anything its bounded settings reach.
constexpr float kStateBound = 64.0f;

inline float bounded(float v) noexcept {
    if (v > kStateBound) return kStateBound;
    if (v < -kStateBound) return -kStateBound;
    return finiteOrZero(v);
}

// Identity below 0.5, tanh up to 4, then the rail.
inline double saturate(double v) noexcept {
    const double a = std::fabs(v);
    if (a < 0.5) return v;
    const double s = a < 4.0 ? std::tanh(a) : 1.0;
    return v < 0.0 ? -s : s;
}

}  // namespace

int sp_moogladder_create(sp_moogladder** p) { return createRecord(p); }

int sp_moogladder_destroy(sp_moogladder** p) { return destroyRecord(p); }

int sp_moogladder_init(sp_context*, sp_moogladder* p) {
    p->freq = 1000.0f;
    p->res = 0.4f;
    p->istor = 0.0f;
    std::fill(std::begin(p->delay), std::end(p->delay), 0.0f);
    std::fill(std::begin(p->tanhstg), std::end(p->tanhstg), 0.0f);
    p->oldfreq = 0.0f;
    p->oldres = -1.0f;
    p->oldacr = 0.0f;
    p->oldtune = 0.0f;
    return 1;
}

int sp_moogladder_compute(sp_context* sp, sp_moogladder* p, const float* in, float* out) noexcept {
    const float r = p->res < 0.0f ? 0.0f : p->res;
    float acr, tune;
    if (p->freq != p->oldfreq || r != p->oldres) {
        p->oldfreq = p->freq;
        // The cutoff polynomials are fitted up to half the rate; past it the tuning turns over.
        const float sr = static_cast<float>(sp->sr);
        const float freq = std::clamp(p->freq, 0.0f, 0.5f * sr);
        const float fc = freq / sr;
        const float fc2 = fc * fc;
        const float fc3 = fc * fc2;
        const double f = fc, f2 = fc2, f3 = fc3;
        const float fcr = static_cast<float>(1.873 * f3 + 0.4955 * f2 - 0.649 * f + 0.9988);
        acr = static_cast<float>(-3.9364 * f2 + 1.8409 * f + 0.9968);
        tune = static_cast<float>(
            (1.0 - std::exp(-platform::dsp::kTwoPi * static_cast<double>(fc * 0.5f) * static_cast<double>(fcr))) /
            kThermal);
        p->oldres = r;
        p->oldacr = acr;
        p->oldtune = tune;
    } else {
        acr = p->oldacr;
        tune = p->oldtune;
    }
    const float k = static_cast<float>(-4.0 * static_cast<double>(r) * static_cast<double>(acr));
    const double t = tune;
    float* d = p->delay;
    float* s = p->tanhstg;
    for (int pass = 0; pass < 2; ++pass) {
        const float input = std::fma(k, d[5], *in);
        d[0] = static_cast<float>(d[0] + t * (saturate(input * kThermal) - s[0]));
        s[0] = static_cast<float>(saturate(d[0] * kThermal));
        d[1] = static_cast<float>(d[1] + t * (s[0] - s[1]));
        s[1] = static_cast<float>(saturate(d[1] * kThermal));
        d[2] = static_cast<float>(d[2] + t * (s[1] - s[2]));
        s[2] = static_cast<float>(saturate(d[2] * kThermal));
        d[3] = static_cast<float>(d[3] + t * (s[2] - saturate(d[3] * kThermal)));
        d[5] = (d[3] + d[4]) * 0.5f;
        d[4] = d[3];
    }
    *out = d[5];
    // The saturator maps NaN to the rail, so a NaN stage does not show downstream: test them all.
    if (!std::isfinite(d[0] + d[1] + d[2] + d[3] + d[5])) {
        std::fill(std::begin(p->delay), std::end(p->delay), 0.0f);
        std::fill(std::begin(p->tanhstg), std::end(p->tanhstg), 0.0f);
    }
    return 1;
}

int sp_tbvcf_create(sp_tbvcf** p) { return createRecord(p); }

int sp_tbvcf_destroy(sp_tbvcf** p) { return destroyRecord(p); }

int sp_tbvcf_init(sp_context* sp, sp_tbvcf* p) {
    p->fco = 500.0f;
    p->res = 0.8f;
    p->dist = 2.0f;
    p->asym = 0.5f;
    p->iskip = 0.0f;
    p->y = p->y1 = p->y2 = 0.0f;
    p->sr = static_cast<float>(sp->sr);
    p->onedsr = 1.0f / p->sr;
    return 1;
}

int sp_tbvcf_compute(sp_context*, sp_tbvcf* p, const float* in, float* out) noexcept {
    const float x = *in;
    const double dist = p->dist > 0.0f ? p->dist : 0.0;
    const double fco = p->fco > 0.0f ? p->fco : 0.0;
    const float res = static_cast<float>(static_cast<double>(p->res) / (std::sqrt(dist) + 1.0));
    const float fcon = static_cast<float>(std::pow(fco * 260.0 / (static_cast<double>(res) * 0.5 + 1.0), 0.58));
    const float q = static_cast<float>(static_cast<double>(res * fcon * fcon) * -0.0005);
    const float k = static_cast<float>(static_cast<double>(p->sr) * 0.125 * static_cast<double>(p->onedsr * fcon));
    const float feedback =
        static_cast<float>(static_cast<double>(p->y * q) /
                           (1.0 + static_cast<double>(p->asym) * std::exp(-3.0 * static_cast<double>(p->y))));
    p->y1 = bounded(std::fma(0.001f, std::fma(x - p->y1, k, feedback), p->y1));
    // The distortion is a cubic pull on the second state. Adding that state itself to the term
    // (y2 + c^3) fed it back with a gain of 100 x distortion, above the stage's own k at low
    // cutoffs: the rest state turned unstable and settled on a nonzero DC for ever.
    const float c = static_cast<float>(static_cast<double>(p->y) * -0.1 * 20.0);
    const float e = c * c * c;
    const float term = static_cast<float>(static_cast<double>(e) * 100.0 * dist);
    p->y2 = bounded(std::fma(0.001f, std::fma(p->y1 - p->y2, k, term), p->y2));
    p->y = bounded(std::fma(0.001f, (p->y2 - p->y) * k, p->y));
    if (!std::isfinite(x)) p->y = p->y1 = p->y2 = 0.0f;
    *out = static_cast<float>((static_cast<double>(res) + 1.0) * (static_cast<double>(p->y * k) / 1000.0) * 3.2);
    return 1;
}

int sp_lpf18_create(sp_lpf18** p) { return createRecord(p); }

int sp_lpf18_destroy(sp_lpf18** p) { return destroyRecord(p); }

int sp_lpf18_init(sp_context* sp, sp_lpf18* p) {
    p->cutoff = 1000.0f;
    p->res = 0.8f;
    p->dist = 2.0f;
    p->ay1 = p->ay2 = p->aout = 0.0f;
    p->lastin = 0.0f;
    p->onedsr = static_cast<float>(1.0 / static_cast<double>(sp->sr));
    return 1;
}

int sp_lpf18_compute(sp_context*, sp_lpf18* p, const float* in, float* out) noexcept {
    // The stage pole -kp leaves the unit circle below 0 Hz and from about 0.445 x the rate up:
    // the cutoff is held inside 0 ... half the rate and the pole just inside the circle.
    float kfcn = static_cast<float>(2.0 * static_cast<double>(p->cutoff) * static_cast<double>(p->onedsr));
    kfcn = kfcn > 0.0f ? (kfcn < 1.0f ? kfcn : 1.0f) : 0.0f;
    float kp = static_cast<float>(
        std::fma(std::fma(std::fma(-2.7528, static_cast<double>(kfcn), 3.0429), static_cast<double>(kfcn), 1.718),
                 static_cast<double>(kfcn), -0.9984));
    if (kp > kMaximumStagePole) kp = kMaximumStagePole;
    const float kp1 = kp + 1.0f;
    const float kp1h = 0.5f * kp1;
    const double k1 = kp1;
    const float kres =
        static_cast<float>(static_cast<double>(p->res) * (((-2.7079 * k1 + 10.963) * k1 - 14.934) * k1 + 8.4974));
    const double value = 1.0 + static_cast<double>(p->dist) *
                                   (1.5 + 2.0 * static_cast<double>(p->res) * (1.0 - static_cast<double>(kfcn)));
    const float ax1 = p->lastin;
    const float ay11 = p->ay1;
    const float ay31 = p->ay2;
    const float xp = static_cast<float>(static_cast<double>(*in) - std::tanh(static_cast<double>(kres * p->aout)));
    p->ay1 = std::fma(kp1h, xp + ax1, -(kp * p->ay1));
    p->ay2 = std::fma(kp1h, p->ay1 + ay11, -(kp * p->ay2));
    p->aout = std::fma(kp1h, p->ay2 + ay31, -(kp * p->aout));
    *out = static_cast<float>(std::tanh(value * static_cast<double>(p->aout)));
    p->lastin = xp;
    if (!std::isfinite(xp + p->ay1 + p->ay2 + p->aout)) p->lastin = p->ay1 = p->ay2 = p->aout = 0.0f;
    return 1;
}

}  // namespace tessaly
