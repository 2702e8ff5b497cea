/*
 * Turns signal level into gain, one sample per call. The compressor follows the rectified input
 * with an envelope, converts the decibels above the threshold into a gain change, smooths that and
 * applies it to the same sample. The balancer tracks the power of two inputs and scales the first
 * by the root of their ratio. Both keep their history in the record, so init has to run before
 * compute.
 */
#include "kernels/modules/Dynamics.h"

#include <algorithm>
#include <cmath>

#include "kernels/modules/ModuleSupport.h"
#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

// Below 1 the compressor expands upward by (1 / ratio - 1) dB per dB over the threshold; at the
// smallest ratios a loud signal would be raised past the float range. The smallest ratio and the
// largest boost are held here.
constexpr float kMinimumRatio = 0.01f;
constexpr float kMaximumBoostDb = 60.0f;

}  // namespace

int sp_compressor_create(sp_compressor** p) { return createRecord(p); }

int sp_compressor_destroy(sp_compressor** p) {
    delete (*p)->faust;
    return destroyRecord(p);
}

int sp_compressor_init(sp_context* sp, sp_compressor* p) {
    if (!p->faust) p->faust = new sp_compressor_state{};
    sp_compressor_state& s = *p->faust;
    s = sp_compressor_state{};
    s.sampleRate = sp->sr;
    s.fs = std::clamp(sp->sr, 1, 192000);
    s.twoOverFs = 2.0f / static_cast<float>(s.fs);
    s.attack = 0.1f;
    s.ratio = 1.0f;
    s.oneOverFs = 1.0f / static_cast<float>(s.fs);
    s.release = 0.1f;
    s.threshold = 0.0f;
    s.cachedAttack = s.cachedRelease = -1.0f;  // never a time: the first sample computes them
    p->argpos = 4;
    // The parameters are set through pointers into the state. Initialising again resets the state
    // without moving it, so pointers taken earlier hold until destroy.
    p->args[0] = p->ratio = &s.ratio;
    p->args[1] = p->thresh = &s.threshold;
    p->args[2] = p->atk = &s.attack;
    p->args[3] = p->rel = &s.release;
    return 1;
}

int sp_compressor_compute(sp_context*, sp_compressor* p, const float* in, float* out) noexcept {
    sp_compressor_state& s = *p->faust;
    // Negative times would make the smoothing poles exceed 1.
    const float attack = s.attack > 0.0f ? s.attack : 0.0f;
    const float release = s.release > 0.0f ? s.release : 0.0f;
    if (!(attack == s.cachedAttack && release == s.cachedRelease)) {
        s.cachedAttack = attack;
        s.cachedRelease = release;
        // A time of 0 divides to infinity and gives a pole of 0, an immediate response. The gain
        // smoother runs with half the attack time: 0.1 s at 48 kHz gives ka = exp(-1/4800) and a =
        // exp(-1/2400).
        s.a = static_cast<float>(std::exp(-static_cast<double>(s.twoOverFs / attack)));
        s.ka = static_cast<float>(std::exp(-static_cast<double>(s.oneOverFs / attack)));
        s.kr = static_cast<float>(std::exp(-static_cast<double>(s.oneOverFs / release)));
    }
    const float a = s.a, ka = s.ka, kr = s.kr;
    const float x = *in;
    const float level = std::fabs(x);
    const float k = s.envelope[1] > level ? kr : ka;
    s.envelope[0] = k * s.envelope[1] + (1.0f - k) * level;
    s.envelope2[0] = s.envelope[0];
    double over = 20.0 * std::log10(static_cast<double>(s.envelope[0])) - static_cast<double>(s.threshold);
    // Silence makes the logarithm minus infinity; written this way the test turns that, and NaN,
    // into no excess.
    if (!(over > 0.0)) over = 0.0;
    const float ratio = s.ratio >= kMinimumRatio ? s.ratio : kMinimumRatio;
    // Ratio 4 at 12 dB over gives (1/4 - 1) x 12 = -9 dB; ratio 0.5 gives +12 dB.
    double target = static_cast<double>(1.0f / ratio - 1.0f) * over;
    if (target > kMaximumBoostDb) target = kMaximumBoostDb;
    s.reduction[0] =
        static_cast<float>(static_cast<double>(a * s.reduction[1]) + static_cast<double>(1.0f - a) * target);
    *out = static_cast<float>(static_cast<double>(x) * std::pow(10.0, 0.05 * static_cast<double>(s.reduction[0])));
    s.envelope[1] = finiteOrZero(s.envelope[0]);
    s.envelope2[1] = s.envelope[1];
    s.reduction[1] = finiteOrZero(s.reduction[0]);
    return 1;
}

int sp_bal_create(sp_bal** p) { return createRecord(p); }

int sp_bal_destroy(sp_bal** p) { return destroyRecord(p); }

int sp_bal_init(sp_context* sp, sp_bal* p) {
    p->ihp = 10.0f;
    const float angle =
        static_cast<float>(platform::dsp::kTwoPi * static_cast<double>(p->ihp) / static_cast<double>(sp->sr));
    // Pole of a one-pole low-pass whose half-power point is ihp; c1 = 1 - c2 gives it unit gain
    // for steady power. At 48 kHz c2 is about 0.9987.
    const float b = static_cast<float>(2.0 - std::cos(static_cast<double>(angle)));
    p->c2 = static_cast<float>(static_cast<double>(b) - std::sqrt(static_cast<double>(b * b) - 1.0));
    p->c1 = 1.0f - p->c2;
    p->prvq = p->prvr = p->prva = 0.0f;
    return 1;
}

int sp_bal_compute(sp_context*, sp_bal* p, const float* sig, const float* comp, float* out) noexcept {
    const float s = *sig;
    const float c = *comp;
    p->prvq = finiteOrZero(p->c1 * s * s + p->c2 * p->prvq);
    p->prvr = finiteOrZero(p->c1 * c * c + p->c2 * p->prvr);
    const float q = p->prvq != 0.0f ? p->prvq : 1.0f;
    // A ratio past the float range (a loud comparator against a signal fading to nothing) is no gain.
    const float g = finiteOrZero(std::sqrt(p->prvr / q));
    // Either way the sample is scaled by the gain stored one call earlier. prva starts at 0, so
    // the gain takes effect from the second sample.
    if (g == p->prva) {
        *out = g * s;
    } else {
        *out = p->prva * s;
        p->prva = g;
    }
    return 1;
}

}  // namespace tessaly
