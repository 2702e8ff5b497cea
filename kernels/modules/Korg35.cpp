#include "kernels/modules/Korg35.h"

#include <cmath>

#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

void updateCoefficients(const sp_context* sp, sp_wpkorg35* p) noexcept {
    const float T = 1.0f / static_cast<float>(sp->sr);
    const float wd = static_cast<float>(static_cast<double>(p->cutoff) * platform::dsp::kTwoPi);
    const float halfArg = T * wd * 0.5f;
    const float twoOverT = 2.0f / T;
    const float wa = static_cast<float>(static_cast<double>(twoOverT) * std::tan(static_cast<double>(halfArg)));
    const float g = T * wa * 0.5f;
    const double onePlusG = 1.0 + static_cast<double>(g);
    const float G = static_cast<float>(static_cast<double>(g) / onePlusG);
    p->lpf1G = G;
    p->lpf2G = G;
    p->hpfG = G;
    const float numerator = std::fma(-p->resonance, G, p->resonance);
    p->lpf2Feedback = static_cast<float>(static_cast<double>(numerator) / onePlusG);
    p->hpfFeedback = static_cast<float>(-1.0 / onePlusG);
    const float rG = p->resonance * G;
    const float rGG = rG * G;
    p->alpha = static_cast<float>(1.0 / (1.0 - static_cast<double>(rG) + static_cast<double>(rGG)));
}

}  // namespace

int sp_wpkorg35_create(sp_wpkorg35** p) {
    *p = new sp_wpkorg35{};
    return 1;
}

int sp_wpkorg35_destroy(sp_wpkorg35** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_wpkorg35_init(sp_context* sp, sp_wpkorg35* p) noexcept {
    p->lpf1G = 1.0f;
    p->lpf1State = 0.0f;
    p->lpf2G = 1.0f;
    p->lpf2Feedback = 1.0f;
    p->lpf2State = 0.0f;
    p->hpfG = 0.0f;
    p->hpfFeedback = 0.0f;
    p->hpfState = 0.0f;
    p->alpha = 1.0f;
    p->cutoff = 1000.0f;
    p->resonance = 1.0f;
    p->saturation = 0.0f;
    p->prevCutoff = 1000.0f;
    p->prevResonance = 1.0f;
    updateCoefficients(sp, p);
    return 1;
}

int sp_wpkorg35_compute(sp_context* sp, sp_wpkorg35* p, const float* in, float* out) noexcept {
    if (p->cutoff != p->prevCutoff || p->resonance != p->prevResonance) updateCoefficients(sp, p);
    const float x = *in;

    float v = (x - p->lpf1State) * p->lpf1G;
    const float y1 = p->lpf1State + v;
    p->lpf1State = y1 + v;

    const float s = p->lpf2State * p->lpf2Feedback + p->hpfState * p->hpfFeedback;
    float u = p->alpha * (y1 + s);
    if (p->saturation > 0.0f) u = static_cast<float>(std::tanh(static_cast<double>(p->saturation * u)));

    v = (u - p->lpf2State) * p->lpf2G;
    const float y = p->lpf2State + v;
    p->lpf2State = y + v;

    const float yr = y * p->resonance;
    v = (yr - p->hpfState) * p->hpfG;
    const float w = p->hpfState + v;
    p->hpfState = w + v;

    if (p->resonance > 0.0f)
        *out = static_cast<float>(static_cast<double>(yr) * (1.0 / static_cast<double>(p->resonance)));
    else if (p->resonance == 0.0f)
        *out = y;  // without resonance the loop is open: pass the low-pass instead of y * 0
    else
        *out = yr;

    p->prevCutoff = p->cutoff;
    p->prevResonance = p->resonance;
    return 1;
}

}  // namespace tessaly
