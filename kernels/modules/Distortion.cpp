#include "kernels/modules/Distortion.h"

#include <cfloat>
#include <cmath>

#include "kernels/modules/ModuleSupport.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

// The fold's float index and integer counter are moved back together by this much whenever the
// counter reaches it, so the index keeps its resolution however long the crusher runs.
constexpr int32_t kFoldRebase = 1 << 16;
constexpr float kHighestBitDepth = 64.0f;

// (e^(xa) - e^(xb)) / cosh(xP) scaled, for inputs where the plain form overflows to inf / inf:
// every exponential is taken relative to the largest.
double shapedTanhLimit(double xa, double xb, double xP, double scale) noexcept {
    const double m = std::fmax(std::fmax(xa, xb), std::fabs(xP));
    const double numerator = std::exp(xa - m) - std::exp(xb - m);
    const double denominator = 0.5 * (std::exp(xP - m) + std::exp(-xP - m));
    const double r = numerator / denominator * scale;
    return std::isfinite(r) ? r : (numerator >= 0.0 ? DBL_MAX : -DBL_MAX);
}

}  // namespace

int sp_clip_create(sp_clip** p) { return createRecord(p); }
int sp_clip_destroy(sp_clip** p) { return destroyRecord(p); }

int sp_clip_init(sp_context*, sp_clip* p) {
    p->lim = 1.0f;
    p->k1 = static_cast<float>(platform::dsp::kPi / 2.0);
    return 1;
}

int sp_clip_compute(sp_context*, sp_clip* p, const float* in, float* out) noexcept {
    const float x = *in;
    const float lim = p->lim;
    p->k1 = static_cast<float>(platform::dsp::kPi / (2.0 * static_cast<double>(lim)));
    if (x >= lim) {
        *out = lim;
    } else if (x <= -lim) {
        *out = -lim;
    } else {
        *out = static_cast<float>(std::sin(static_cast<double>(x * p->k1)) * static_cast<double>(lim));
    }
    return 1;
}

int sp_dist_create(sp_dist** p) { return createRecord(p); }
int sp_dist_destroy(sp_dist** p) { return destroyRecord(p); }

int sp_dist_init(sp_context*, sp_dist* p) {
    p->pregain = 2.0f;
    p->postgain = 0.5f;
    p->shape1 = 0.0f;
    p->shape2 = 0.0f;
    return 1;
}

int sp_dist_compute(sp_context*, sp_dist* p, const float* in, float* out) noexcept {
    const float P = static_cast<float>(static_cast<double>(p->pregain) * 6.5536);
    const float Q = static_cast<float>(static_cast<double>(p->postgain) * 0.61035156);
    const float S1 = static_cast<float>(static_cast<double>(p->shape1) * 4.096);
    const float S2 = static_cast<float>(static_cast<double>(p->shape2) * 4.096);
    const float a = P + S1;
    const float b = S2 - P;
    const float x = *in;
    const double xa = x * a, xb = x * b, xP = x * P;
    const double scale = static_cast<double>(Q) * 0.5;
    double y = (std::exp(xa) - std::exp(xb)) / std::cosh(xP) * scale;
    if (!std::isfinite(y) && std::isfinite(xa) && std::isfinite(xb) && std::isfinite(xP))
        y = shapedTanhLimit(xa, xb, xP, scale);
    // A positive shape grows as e^(x S1): loud input at large shapes passes the float range.
    if (y > static_cast<double>(FLT_MAX)) y = FLT_MAX;
    if (y < -static_cast<double>(FLT_MAX)) y = -FLT_MAX;
    *out = static_cast<float>(y);
    return 1;
}

int sp_fold_create(sp_fold** p) { return createRecord(p); }
int sp_fold_destroy(sp_fold** p) { return destroyRecord(p); }

int sp_fold_init(sp_context*, sp_fold* p) {
    p->incr = 1000.0f;
    p->index = 0.0f;
    p->sample_index = 0;
    p->value = 0.0f;
    return 1;
}

int sp_fold_compute(sp_context*, sp_fold* p, const float* in, float* out) noexcept {
    // An increment that shrank (a higher rate) must not leave the next take further away than
    // one new increment; an infinite one (rate 0) holds the value until the rate returns.
    const float counter = static_cast<float>(p->sample_index);
    if (p->index > counter + p->incr) p->index = counter + p->incr;
    float y;
    if (p->index < counter) {
        p->index = p->index + p->incr;
        y = *in;
    } else {
        y = p->value;
    }
    p->value = finiteOrZero(y);
    *out = y;
    if (++p->sample_index >= kFoldRebase) {
        p->sample_index -= kFoldRebase;
        p->index -= static_cast<float>(kFoldRebase);
    }
    return 1;
}

int sp_bitcrush_create(sp_bitcrush** p) { return createRecord(p); }

int sp_bitcrush_destroy(sp_bitcrush** p) {
    if ((*p)->fold) sp_fold_destroy(&(*p)->fold);
    return destroyRecord(p);
}

int sp_bitcrush_init(sp_context* sp, sp_bitcrush* p) {
    p->bitdepth = 8.0f;
    p->srate = 10000.0f;
    p->cachedDepth = -1.0f;  // below every depth used: the first sample computes the levels
    if (!p->fold) sp_fold_create(&p->fold);
    sp_fold_init(sp, p->fold);
    return 1;
}

int sp_bitcrush_compute(sp_context* sp, sp_bitcrush* p, const float* in, float* out) noexcept {
    float depth = std::floor(p->bitdepth);
    if (!(depth >= 0.0f)) depth = 0.0f;
    if (depth > kHighestBitDepth) depth = kHighestBitDepth;
    if (depth != p->cachedDepth) {
        p->cachedDepth = depth;
        p->levels = static_cast<float>(std::pow(2.0, static_cast<double>(depth)));
    }
    const float levels = p->levels;
    // A rate of 0 (or below) holds the current value.
    p->fold->incr = p->srate > 0.0f ? static_cast<float>(sp->sr) / p->srate : INFINITY;
    const float u = *in * 65536.0f + 32768.0f;
    const float q =
        std::floor(static_cast<float>(static_cast<double>(levels) * (1.0 / 65536.0) * static_cast<double>(u)));
    const float v = static_cast<float>(static_cast<double>(q) * (65536.0 / static_cast<double>(levels)) - 32768.0);
    float held;
    sp_fold_compute(sp, p->fold, &v, &held);
    *out = held * (1.0f / 65536.0f);
    return 1;
}

}  // namespace tessaly
