/*
 * Filters one sample per call through small recursive sections whose state lives in the caller's
 * record. An init sets defaults and clears the state and must run before the first compute;
 * callers then change the public parameters freely, and most computes rebuild their coefficients
 * only when a parameter differs from the remembered one. The two-pole filters pass their state
 * through carryState at such a change, so that moving parameters cannot pump energy into the
 * recursion. Most computes also stop a non-finite sample from staying in the feedback. The string
 * resonator alone owns a buffer, which its init allocates and its destroy frees.
 */
#include "kernels/modules/OnePoleAndResonators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/modules/ModuleSupport.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

using platform::dsp::kTwoPi;

// A quality factor of 0 divides by zero.
constexpr float kMinimumQualityFactor = 0.001f;
// The modal resonator's poles reach z = -1 at rate / pi and leave the unit circle above it; its
// frequency is held just below (where it already rings near half the rate).
constexpr float kModalHighestPerRate = 0.98f / platform::dsp::kPiF;
// Holds zero and negative frequencies at a value that keeps the division by frequency finite.
constexpr float kModalLowestHz = 1.0f;
// Unit feedback keeps the string's DC mode integrating for ever.
constexpr float kMaximumStringFeedback = 0.9999f;

// Carries the state (y1, y2) of the recursion y = x - a1 y1 - a2 y2 over to new coefficients
// (b1, b2). A direct-form section is stable only while its coefficients hold: changed every
// sample, its state can grow without bound. Here a free oscillation keeps its amplitude and
// phase (y1 and the quadrature part (r y2 - y1 cos w) / sin w); anything else keeps y1 and
// decays from it on the new slowest pole. Neither step adds energy, so the state stays bounded
// under any sequence of stable coefficients.
void carryState(float& y1, float& y2, double a1, double a2, double b1, double b2) noexcept {
    // Unchanged coefficients must leave the state exactly as it is, without a rounding trip
    // through the conversion.
    if (a1 == b1 && a2 == b2) return;
    constexpr double kSmallest = 1e-6;
    const double last = y1;
    double quadrature = 0;
    if (a2 > 0) {
        // Complex poles sit at radius r and angle w, with a1 = -2 r cos w and a2 = r^2. For a1 =
        // 0, a2 = 0.25, y1 = 0 and y2 = 1 this gives r = 0.5, c = 0 and a quadrature part of 0.5.
        const double r = std::sqrt(a2), c = -a1 / (2 * r);
        const double s = 1 - c * c > 0 ? std::sqrt(1 - c * c) : 0.0;
        if (s > kSmallest) quadrature = (r * double(y2) - last * c) / s;
    }
    double previous = 0;
    const double r = b2 > 0 ? std::sqrt(b2) : 0.0;
    // The value 2 lies outside the cosine range and so sends a zero radius to the real-pole
    // branch.
    const double c = r > 0 ? -b1 / (2 * r) : 2.0;
    if (r > 0 && c > -1 && c < 1 && std::sqrt(1 - c * c) > kSmallest) {
        // Inverts the quadrature formula for the new poles: with b1 = 0 and b2 = 0.81, the
        // quadrature 0.5 and y1 = 0 give y2 = 0.5 / 0.9, about 0.556.
        previous = (last * c + quadrature * std::sqrt(1 - c * c)) / r;
    } else {
        // Real poles: the roots of z^2 + b1 z + b2; the state follows the larger one.
        const double disc = std::sqrt(std::max(0.0, b1 * b1 - 4 * b2));
        const double p1 = (-b1 + disc) / 2, p2 = (-b1 - disc) / 2;
        const double pole = std::fabs(p1) >= std::fabs(p2) ? p1 : p2;
        // Picks y2 so that the next free output is y1 times the pole. For b1 = -0.9 and b2 = 0.2
        // the poles are 0.5 and 0.4; y1 = 1 gives y2 = 2, and the recursion continues with 0.9 -
        // 0.4 = 0.5. A pole at almost zero has no usable quotient.
        previous = std::fabs(pole) > kSmallest ? last / pole : 0.0;
    }
    y2 = std::isfinite(previous) ? static_cast<float>(previous) : 0.0f;
    // A finite double can still overflow to infinity as a float, so y2 is tested again after the
    // conversion.
    if (!std::isfinite(y2) || !std::isfinite(y1)) y1 = y2 = 0.0f;
}

// Solves for the pole c2 that halves the power at hp. With hp at a quarter of the rate, b = 2, c2
// = 2 - sqrt(3) = 0.268 and c1 = 0.732. The two add up to 1, so a constant input passes unchanged.
void toneCoefficients(sp_tone* p) noexcept {
    const float b = static_cast<float>(2.0 - std::cos(static_cast<double>(p->hp * p->tpidsr)));
    p->c2 = static_cast<float>(static_cast<double>(b) - std::sqrt(static_cast<double>(b * b) - 1.0));
    p->c1 = 1.0f - p->c2;
}

}  // namespace

int sp_tone_create(sp_tone** p) { return createRecord(p); }
int sp_tone_destroy(sp_tone** p) { return destroyRecord(p); }

int sp_tone_init(sp_context* sp, sp_tone* p) {
    p->hp = 1000.0f;
    p->tpidsr = static_cast<float>(kTwoPi / static_cast<double>(sp->sr));
    toneCoefficients(p);
    p->yt1 = 0.0f;
    // Matches hp because the coefficients for 1000 Hz were just computed; the first compute
    // recalculates only if the caller has changed hp.
    p->prvhp = 1000.0f;
    return 1;
}

int sp_tone_compute(sp_context*, sp_tone* p, const float* in, float* out) noexcept {
    if (p->hp != p->prvhp) {
        p->prvhp = p->hp;
        toneCoefficients(p);
    }
    const float y = std::fma(p->c1, *in, p->c2 * p->yt1);
    // The output receives y itself; only the stored state goes through finiteOrZero.
    p->yt1 = finiteOrZero(y);
    *out = y;
    return 1;
}

int sp_atone_create(sp_atone** p) { return createRecord(p); }
int sp_atone_destroy(sp_atone** p) { return destroyRecord(p); }
int sp_atone_init(sp_context* sp, sp_atone* p) { return sp_tone_init(sp, p); }

int sp_atone_compute(sp_context*, sp_atone* p, const float* in, float* out) noexcept {
    if (p->hp != p->prvhp) {
        p->prvhp = p->hp;
        toneCoefficients(p);
    }
    const float x = *in;
    // yt1 holds the last output minus the last input, so a constant input dies away by the factor
    // c2. With c2 = 0.268 a step to 1 gives 0.268, then 0.268 * (1 - 0.732) = 0.072.
    const float y = p->c2 * (p->yt1 + x);
    *out = y;
    p->yt1 = finiteOrZero(y - x);
    return 1;
}

int sp_dcblock_create(sp_dcblock** p) { return createRecord(p); }
int sp_dcblock_destroy(sp_dcblock** p) { return destroyRecord(p); }

int sp_dcblock_init(sp_context*, sp_dcblock* p) {
    p->iskip = 0.0f;
    p->outputs = 0.0f;
    p->inputs = 0.0f;
    p->gain = 0.99f;
    return 1;
}

namespace {
// One frame of a DC blocker whose state is in `outputs` and `inputs`.
[[gnu::always_inline]] inline float dcblockFrame(float gain, float& outputs, float& inputs, float x) noexcept {
    // Differencing the input removes the constant part and the feedback restores the low
    // frequencies above it: with gain 0.99 a step to 1 gives 1, 0.99, 0.9801 and so on.
    const float y = std::fma(gain, outputs, x - inputs);
    // A slow pole decays into denormals after the input stops; hold zero instead.
    const float held = finiteOrZero(y);
    outputs = std::fabs(held) < 1e-30f ? 0.0f : held;
    inputs = finiteOrZero(x);
    return y;
}
}  // namespace

int sp_dcblock_compute(sp_context*, sp_dcblock* p, const float* in, float* out) noexcept {
    *out = dcblockFrame(p->gain, p->outputs, p->inputs, *in);
    return 1;
}

namespace {
// Runs both channels in one loop with their state in locals, written back only after the last
// frame. The two records must therefore be distinct: with the same one twice, the second
// write-back would replace the first.
template <typename Frame>
[[gnu::always_inline]] inline void dcblockPair(sp_dcblock* a, sp_dcblock* b, const float* inA, const float* inB, float* outA, float* outB,
                        uint32_t frames, Frame frame) noexcept {
    float outputsA = a->outputs, inputsA = a->inputs, outputsB = b->outputs, inputsB = b->inputs;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x0 = inA[i], x1 = inB[i];
        outA[i] = frame(a->gain, outputsA, inputsA, x0);
        outB[i] = frame(b->gain, outputsB, inputsB, x1);
    }
    a->outputs = outputsA;
    a->inputs = inputsA;
    b->outputs = outputsB;
    b->inputs = inputsB;
}

void dcblockPairPlain(sp_dcblock* a, sp_dcblock* b, const float* inA, const float* inB, float* outA, float* outB,
                      uint32_t frames) noexcept {
    dcblockPair(a, b, inA, inB, outA, outB, frames, dcblockFrame);
}

// The same with the processor's fused multiply-add (correctly rounded like the library's).
[[gnu::target("fma")]] void dcblockPairFused(sp_dcblock* a, sp_dcblock* b, const float* inA, const float* inB, float* outA,
                                             float* outB, uint32_t frames) noexcept {
    // The shared loop is forced inline so that it is built under this function's target. Call this
    // only when kDCBlockHasFma is true, because other processors lack the instruction.
    dcblockPair(a, b, inA, inB, outA, outB, frames, dcblockFrame);
}

// Decided before main, so the render thread only reads it.
const bool kDCBlockHasFma = [] {
    // The query below reads processor data that this call fills in, and a static initialiser may
    // run early.
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
}();
}  // namespace

int sp_dcblock_compute_pair(sp_context*, sp_dcblock* a, sp_dcblock* b, const float* inA, const float* inB, float* outA,
                            float* outB, uint32_t frames) noexcept {
    (kDCBlockHasFma ? dcblockPairFused : dcblockPairPlain)(a, b, inA, inB, outA, outB, frames);
    return 1;
}

int sp_reson_create(sp_reson** p) { return createRecord(p); }
int sp_reson_destroy(sp_reson** p) { return destroyRecord(p); }

int sp_reson_init(sp_context* sp, sp_reson* p) {
    p->freq = 4000.0f;
    p->bw = 1000.0f;
    p->imode = 0.0f;
    p->c1 = p->c2 = p->c3 = 0.0f;
    p->yt1 = p->yt2 = 0.0f;
    p->cosf = 0.0f;
    // Neither remembered value matches the first compute at the defaults, and the bandwidth is
    // compared as a magnitude, so -100 can never match it. The zero coefficients are thus replaced
    // before use.
    p->prvfreq = -100.0f;
    p->prvbw = -100.0f;
    p->tpidsr = static_cast<float>(kTwoPi / static_cast<double>(sp->sr));
    return 1;
}

int sp_reson_compute(sp_context* sp, sp_reson* p, const float* in, float* out) noexcept {
    const float b = std::fabs(p->bw);
    // Saved before the blocks below overwrite them, since carryState needs the coefficients the
    // state was last run with.
    const float oldC2 = p->c2, oldC3 = p->c3;
    bool recompute = false;
    if (p->freq != p->prvfreq) {
        p->prvfreq = p->freq;
        p->cosf = static_cast<float>(std::cos(static_cast<double>(p->freq * p->tpidsr)));
        recompute = true;
    }
    if (b != p->prvbw) {
        p->prvbw = b;
        const float narrowest = kMinimumBandwidthPerRate * static_cast<float>(sp->sr);
        // A NaN bandwidth fails the comparison and takes the narrowest width too. The floor keeps
        // the pole radius below 1.
        const float width = b >= narrowest ? b : narrowest;
        // c3 is the squared pole radius: 1000 Hz at a rate of 48000 gives exp(-0.1309) = 0.877.
        p->c3 = static_cast<float>(std::exp(-static_cast<double>(p->tpidsr) * static_cast<double>(width)));
        recompute = true;
    }
    if (recompute) {
        // Places the resonance peak at freq: with c3 = 0.877 and 4000 Hz at 48000, cosf is 0.866
        // and c2 about 1.619.
        p->c2 = (4.0f * p->c3 * p->cosf) / (p->c3 + 1.0f);
        p->c1 = 1.0f;
        // The recursion here adds c2 * yt1 and subtracts c3 * yt2, so c2 changes sign to fit
        // carryState's convention and c3 does not.
        carryState(p->yt1, p->yt2, -double(oldC2), double(oldC3), -double(p->c2), double(p->c3));
    }
    const float y = std::fma(-p->c3, p->yt2, std::fma(p->c2, p->yt1, p->c1 * *in));
    if (std::isfinite(y)) {
        *out = y;
        p->yt2 = p->yt1;
        p->yt1 = y;
    } else {
        *out = 0.0f;
        p->yt1 = p->yt2 = 0.0f;
    }
    return 1;
}

int sp_mode_create(sp_mode** p) { return createRecord(p); }
int sp_mode_destroy(sp_mode** p) { return destroyRecord(p); }

int sp_mode_init(sp_context* sp, sp_mode* p) {
    p->freq = 500.0f;
    p->q = 50.0f;
    p->xnm1 = p->ynm1 = p->ynm2 = 0.0f;
    p->a0 = p->a1 = p->a2 = p->d = 0.0f;
    // The defaults differ from -1, so the first compute derives the coefficients.
    p->lfq = -1.0f;
    p->lq = -1.0f;
    p->sr = static_cast<float>(sp->sr);
    return 1;
}

int sp_mode_compute(sp_context*, sp_mode* p, const float* in, float* out) noexcept {
    if (p->freq != p->lfq || p->q != p->lq) {
        p->lfq = p->freq;
        p->lq = p->q;
        const float highest = kModalHighestPerRate * p->sr;
        // At a rate of 48000 the ceiling is about 14973 Hz. A NaN frequency fails the comparison
        // and also lands there.
        float freq = p->freq < highest ? p->freq : highest;
        if (!(freq >= kModalLowestHz)) freq = kModalLowestHz;
        const float q = p->q >= kMinimumQualityFactor ? p->q : kMinimumQualityFactor;
        const float alpha = p->sr / static_cast<float>(static_cast<double>(freq) * kTwoPi);
        const float alpha2 = alpha * alpha;
        p->d = alpha * 0.5f;
        const float e = p->d / q;
        const float a1 = p->a1, a2 = p->a2;
        // For 500 Hz, q 50 and a rate of 48000, alpha is 15.28, alpha2 233.4 and e 0.153, which
        // gives a2 = 0.9987. A positive e keeps a2 below 1, so the ringing decays; a larger q
        // shrinks e and lengthens it.
        p->a0 = 1.0f / (alpha2 + e);
        p->a1 = static_cast<float>((1.0 - 2.0 * static_cast<double>(alpha2)) * static_cast<double>(p->a0));
        p->a2 = (alpha2 - e) * p->a0;
        carryState(p->ynm1, p->ynm2, double(a1), double(a2), double(p->a1), double(p->a2));
    }
    // Uses the previous input, so an impulse is heard one sample after it arrives.
    const float y = std::fma(-p->a2, p->ynm2, std::fma(-p->a1, p->ynm1, p->a0 * p->xnm1));
    const float scaled = p->d * y;
    // A non-finite input is caught before it is stored. It clears the state, but this sample
    // depends only on earlier input and still goes out when finite.
    if (std::isfinite(y) && std::isfinite(scaled) && std::isfinite(*in)) {
        *out = scaled;
        p->xnm1 = *in;
        p->ynm2 = p->ynm1;
        p->ynm1 = y;
    } else {
        *out = std::isfinite(scaled) ? scaled : 0.0f;
        p->xnm1 = p->ynm1 = p->ynm2 = 0.0f;
    }
    return 1;
}

int sp_fofilt_create(sp_fofilt** p) { return createRecord(p); }
int sp_fofilt_destroy(sp_fofilt** p) { return destroyRecord(p); }

int sp_fofilt_init(sp_context* sp, sp_fofilt* p) {
    p->freq = 1000.0f;
    p->atk = 0.007f;
    p->dec = 0.04f;
    p->istor = 0.0f;
    p->tpidsr = static_cast<float>(kTwoPi / static_cast<double>(sp->sr));
    p->sr = static_cast<float>(sp->sr);
    for (float& d : p->delay) d = 0.0f;
    p->r1 = p->r2 = 0.0f;
    p->cosang = 1.0f;
    return 1;
}

int sp_fofilt_compute(sp_context* sp, sp_fofilt* p, const float* in, float* out) noexcept {
    float ang = 0.0f, r1 = 0.0f, r2 = 0.0f;
    // With all three parameters at -1 both resonators get radius 0 and run alike, so their
    // difference falls to 0 once the old state has passed through.
    if (!(p->freq == -1.0f && p->atk == -1.0f && p->dec == -1.0f)) {
        ang = p->freq * p->tpidsr;
        // The -3 makes each radius fall by about 60 dB over its time at low frequencies, and the
        // sine shortens the exponent as the angle grows. At 1000 Hz and a rate of 48000, 0.04 s
        // gives r1 = 0.9966 and 0.007 s gives r2 = 0.9805.
        const float f = static_cast<float>(std::sin(static_cast<double>(ang)) - 3.0);
        const float sr = static_cast<float>(sp->sr);
        // A negative time would give a radius above 1; it rings no more than a time of 0.
        if (p->dec > 0.0f) r1 = static_cast<float>(std::pow(10.0, static_cast<double>(f / (p->dec * sr))));
        if (p->atk > 0.0f) r2 = static_cast<float>(std::pow(10.0, static_cast<double>(f / (p->atk * sr))));
    }
    const double c = std::cos(static_cast<double>(ang));
    const double x = *in;
    float* d = p->delay;
    if (r1 != p->r1 || r2 != p->r2 || float(c) != p->cosang) {
        const double c0 = p->cosang;
        carryState(d[0], d[1], -2.0 * double(p->r1) * c0, double(p->r1 * p->r1), -2.0 * double(r1) * c,
                   double(r1 * r1));
        carryState(d[2], d[3], -2.0 * double(p->r2) * c0, double(p->r2 * p->r2), -2.0 * double(r2) * c,
                   double(r2 * r2));
        p->r1 = r1;
        p->r2 = r2;
        p->cosang = float(c);
    }
    const float w1 = static_cast<float>(x + 2.0 * static_cast<double>(r1) * c * static_cast<double>(d[0]) -
                                        static_cast<double>(r1 * r1 * d[1]));
    // Subtracting the value from two samples back blocks both a constant input and half the rate.
    const float y1 = w1 - d[1];
    d[1] = d[0];
    d[0] = w1;
    const float w2 = static_cast<float>(x + 2.0 * static_cast<double>(r2) * c * static_cast<double>(d[2]) -
                                        static_cast<double>(r2 * r2 * d[3]));
    const float y2 = w2 - d[3];
    d[3] = d[2];
    d[2] = w2;
    *out = y1 - y2;
    // The sum is non-finite if either term is, including infinities of opposite sign, which add to
    // NaN.
    if (!std::isfinite(w1 + w2) || !std::isfinite(*out)) {
        for (float& v : p->delay) v = 0.0f;
        *out = 0.0f;
    }
    return 1;
}

int sp_streson_create(sp_streson** p) { return createRecord(p); }

int sp_streson_destroy(sp_streson** p) {
    // The buffer descriptor lies inside the record, so it must be released first.
    sp_auxdata_free(&(*p)->buf);
    return destroyRecord(p);
}

int sp_streson_init(sp_context* sp, sp_streson* p) {
    // One twentieth of a second, 2400 samples at 48000, matches the 20 Hz floor in compute. The
    // line has at least one sample even at a rate below 20.
    const int32_t size = sp->sr / 20 > 0 ? sp->sr / 20 : 1;
    const std::size_t bytes = static_cast<std::size_t>(size) * sizeof(float);
    if (p->buf.ptr && p->buf.size == bytes) {
        std::memset(p->buf.ptr, 0, bytes);
    } else {
        if (p->buf.ptr) sp_auxdata_free(&p->buf);
        sp_auxdata_alloc(&p->buf, bytes);
    }
    p->freq = 440.0f;
    p->fdbgain = 0.8f;
    p->LPdelay = 0.0f;
    p->APdelay = 0.0f;
    p->Cdelay = static_cast<float*>(p->buf.ptr);
    p->wpointer = 0;
    p->rpointer = 0;
    p->size = size;
    return 1;
}

int sp_streson_compute(sp_context* sp, sp_streson* p, const float* in, float* out) noexcept {
    const float sr = static_cast<float>(sp->sr);
    // Below 20 Hz the line is too short; above half the rate the allpass coefficient leaves 0...1.
    float f = p->freq;
    if (!(f >= 20.0f)) f = 20.0f;
    if (f > 0.5f * sr) f = 0.5f * sr;
    const float delay = sr / f;
    // The two-sample average below delays by half a sample, which is taken off here. 440 Hz at
    // 48000 needs 109.09 samples: n = 108, with 0.59 left for the allpass.
    int32_t n = static_cast<int32_t>(static_cast<double>(delay) - 0.5);
    if (n > p->size) n = p->size;
    if (n < 0) n = 0;
    // Adding size before subtracting n keeps the index from going negative. When n equals size
    // this is the write position, whose oldest sample is read before it is overwritten.
    p->rpointer = p->wpointer + p->size - n;
    if (p->rpointer >= p->size) p->rpointer -= p->size;
    const float fracdelay = static_cast<float>(static_cast<double>(delay) - (n + 0.5));
    // A remainder of 0.59 gives 0.41 / 1.59 = 0.257; a remainder of 0 gives 1.
    const float coef =
        static_cast<float>((1.0 - static_cast<double>(fracdelay)) / (1.0 + static_cast<double>(fracdelay)));
    const float s = p->Cdelay[p->rpointer] + *in;
    const float lp = (p->LPdelay + s) * 0.5f;
    const float y = std::fma(lp, coef, p->APdelay);
    *out = y;
    // The negated test below also catches NaN, which becomes 0; other values beyond the limit keep
    // their sign.
    float feedback = p->fdbgain;
    if (!(std::fabs(feedback) <= kMaximumStringFeedback))
        feedback = std::isnan(feedback) ? 0.0f : std::copysign(kMaximumStringFeedback, feedback);
    if (std::isfinite(y)) {
        p->APdelay = std::fma(-y, coef, lp);
        p->Cdelay[p->wpointer] = feedback * y;
        p->LPdelay = s;
    } else {
        // The line holds only finite samples, so one non-finite input costs this sample alone.
        p->APdelay = p->LPdelay = 0.0f;
        p->Cdelay[p->wpointer] = 0.0f;
    }
    if (++p->wpointer >= p->size) p->wpointer = 0;
    return 1;
}

}  // namespace tessaly
