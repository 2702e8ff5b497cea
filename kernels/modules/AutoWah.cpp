/*
 * Filters one channel a sample at a time through a resonator steered by the input's own level.
 * sp_autowah_init must run before compute, because it allocates the state and points the record's
 * parameters into it. In each history array slot 0 is the current value and slot 1 the previous
 * one, shifted at the end of compute.
 */
#include "kernels/modules/AutoWah.h"

#include <algorithm>
#include <cmath>

#include "kernels/modules/ModuleSupport.h"

namespace tessaly {

int sp_autowah_create(sp_autowah** p) { return createRecord(p); }

int sp_autowah_destroy(sp_autowah** p) {
    delete (*p)->faust;
    return destroyRecord(p);
}

int sp_autowah_init(sp_context* sp, sp_autowah* p) {
    if (!p->faust) p->faust = new sp_autowah_state{};
    sp_autowah_state& s = *p->faust;
    // Clears the history and returns the parameters to their defaults. The state keeps its
    // address, so parameter pointers taken earlier stay valid.
    s = sp_autowah_state{};
    s.wah = 0.0f;
    s.sampleRate = sp->sr;
    s.clampedRate = static_cast<float>(std::clamp(sp->sr, 1, 192000));
    s.radiusFactor = 1413.72f / s.clampedRate;
    // Decays by a factor of e in 10 ms; at 44100 Hz the pole is about 0.9977. The peak pole below
    // takes 100 ms.
    s.envelopePole = std::exp(-100.0f / s.clampedRate);
    s.envelopeComplement = 1.0f - s.envelopePole;
    s.peakPole = std::exp(-10.0f / s.clampedRate);
    s.peakComplement = 1.0f - s.peakPole;
    s.angleFactor = 2827.43f / s.clampedRate;
    s.wetDry = 100.0f;
    s.level = 0.1f;
    p->argpos = 3;
    p->args[0] = p->level = &s.level;
    p->args[1] = p->wah = &s.wah;
    p->args[2] = p->mix = &s.wetDry;
    return 1;
}

int sp_autowah_compute(sp_context*, sp_autowah* p, const float* in, float* out) noexcept {
    sp_autowah_state& s = *p->faust;
    const float wet = 0.01f * s.wetDry;
    // The filtered path is weighted by wah and mix together, the dry path by what they leave:
    // mix 0 is the input at unity (not doubled), and so is wah 0 at any mix.
    const float dry = 1.0f - wet * s.wah;
    const float k = -(wet * s.level);
    const float x = *in;
    const float level = std::fabs(x);
    // Rises to a louder sample at once and falls back gradually.
    s.peak[0] = std::max(level, s.peakPole * s.peak[1] + s.peakComplement * level);
    s.envelope[0] = s.envelopePole * s.envelope[1] + s.envelopeComplement * s.peak[0];
    // Capped at 1, so t below stays between 1 and 2^2.3, about 4.92.
    const float e = std::min(s.envelope[0], 1.0f);
    const float t = static_cast<float>(std::pow(2.0, static_cast<double>(2.3f * e)));
    // Louder input widens the resonance: at 44100 Hz the radius goes from about 0.996 at e = 0 to
    // 0.921 at e = 1.
    const float R = static_cast<float>(1.0 - static_cast<double>(s.radiusFactor * t) /
                                                 std::pow(2.0, 2.0 * (1.0 - static_cast<double>(e)) + 1.0));
    s.a1[0] =
        0.999f * s.a1[1] + 0.001f * (-2.0f * R * static_cast<float>(std::cos(static_cast<double>(s.angleFactor * t))));
    s.a2[0] = 0.999f * s.a2[1] + 0.001f * (R * R);
    // Settles at 0.0001 / 0.001 = 0.1 times the power, so between 0.1 and 0.4.
    s.gain[0] = 0.999f * s.gain[1] + 0.0001f * static_cast<float>(std::pow(2.0, 2.0 * static_cast<double>(e)));
    s.resonator[0] = -(s.a1[0] * s.resonator[1] + s.a2[0] * s.resonator[2] + k * s.gain[0] * x);
    *out = s.wah * (s.resonator[0] - s.resonator[1]) + dry * x;
    s.resonator[2] = s.resonator[1];
    s.resonator[1] = s.resonator[0];
    // Both past values are cleared together, or the bad one would feed back into every later
    // sample.
    if (!std::isfinite(s.resonator[0])) s.resonator[1] = s.resonator[2] = 0.0f;
    s.peak[1] = finiteOrZero(s.peak[0]);
    s.envelope[1] = finiteOrZero(s.envelope[0]);
    s.a1[1] = finiteOrZero(s.a1[0]);
    s.a2[1] = finiteOrZero(s.a2[0]);
    s.gain[1] = finiteOrZero(s.gain[0]);
    return 1;
}

}  // namespace tessaly
