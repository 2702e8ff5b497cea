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

// One channel's filter with its state in locals, for runs of frames at fixed settings.
struct Korg35Run {
    float lpf1G, lpf1State, lpf2G, lpf2Feedback, lpf2State, hpfG, hpfFeedback, hpfState, alpha;
    float resonance, saturation;
    double inverseResonance;

    explicit Korg35Run(const sp_wpkorg35& p) noexcept
        : lpf1G(p.lpf1G), lpf1State(p.lpf1State), lpf2G(p.lpf2G), lpf2Feedback(p.lpf2Feedback),
          lpf2State(p.lpf2State), hpfG(p.hpfG), hpfFeedback(p.hpfFeedback), hpfState(p.hpfState), alpha(p.alpha),
          resonance(p.resonance), saturation(p.saturation),
          inverseResonance(p.resonance > 0.0f ? 1.0 / static_cast<double>(p.resonance) : 0.0) {}

    float tick(float x) noexcept {
        float v = (x - lpf1State) * lpf1G;
        const float y1 = lpf1State + v;
        lpf1State = y1 + v;

        const float s = lpf2State * lpf2Feedback + hpfState * hpfFeedback;
        float u = alpha * (y1 + s);
        if (saturation > 0.0f) u = static_cast<float>(std::tanh(static_cast<double>(saturation * u)));

        v = (u - lpf2State) * lpf2G;
        const float y = lpf2State + v;
        lpf2State = y + v;

        const float yr = y * resonance;
        v = (yr - hpfState) * hpfG;
        const float w = hpfState + v;
        hpfState = w + v;

        if (resonance > 0.0f) return static_cast<float>(static_cast<double>(yr) * inverseResonance);
        if (resonance == 0.0f) return y;  // without resonance the loop is open: pass the low-pass instead of y * 0
        return yr;
    }

    void store(sp_wpkorg35& p) const noexcept {
        p.lpf1State = lpf1State;
        p.lpf2State = lpf2State;
        p.hpfState = hpfState;
    }
};

// Without saturation the loop is linear: each new state and the output are one weighted sum of
// the three states and the input, their weights taken once a run from tick's equations. A frame
// then waits on one multiply and two adds of its last frame instead of tick's chain of nine.
// Near the Nyquist frequency (G near 1, the states flipping sign each frame) the two orders of
// rounding drift apart: tick's own order serves there.
bool runsLinear(const sp_wpkorg35& p) noexcept { return p.saturation <= 0.0f && p.lpf1G <= 0.9f; }

struct Korg35LinearRun {
    // Rows: lpf1State, lpf2State, hpfState and the output; columns: the three states, the input.
    double m[4][4];
    float s1, s2, s3;

    explicit Korg35LinearRun(const sp_wpkorg35& p) noexcept : s1(p.lpf1State), s2(p.lpf2State), s3(p.hpfState) {
        const double g1 = p.lpf1G, g2 = p.lpf2G, g3 = p.hpfG, a = p.alpha, r = p.resonance;
        const double f2 = p.lpf2Feedback, f3 = p.hpfFeedback;
        // y1 = (1 - g1) s1 + g1 x; u = a (y1 + f2 s2 + f3 s3); y = (1 - g2) s2 + g2 u.
        const double y[4] = {g2 * a * (1 - g1), (1 - g2) + g2 * a * f2, g2 * a * f3, g2 * a * g1};
        // s1' = 2 y1 - s1; s2' = 2 y - s2; s3' = (1 - 2 g3) s3 + 2 g3 r y.
        const double rows[4][4] = {
            {1 - 2 * g1, 0, 0, 2 * g1},
            {2 * y[0], 2 * y[1] - 1, 2 * y[2], 2 * y[3]},
            {2 * g3 * r * y[0], 2 * g3 * r * y[1], 2 * g3 * r * y[2] + (1 - 2 * g3), 2 * g3 * r * y[3]},
            // The output: y itself (tick's y r / r), or y r for a negative resonance.
            {y[0], y[1], y[2], y[3]},
        };
        const double scale = r < 0 ? r : 1;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m[i][j] = rows[i][j] * (i == 3 ? scale : 1.0);
    }

    float tick(float input) noexcept {
        const double a = s1, b = s2, c = s3, x = input;
        const float out = float((m[3][0] * a + m[3][1] * b) + (m[3][2] * c + m[3][3] * x));
        s1 = float(m[0][0] * a + m[0][3] * x);
        s2 = float((m[1][0] * a + m[1][1] * b) + (m[1][2] * c + m[1][3] * x));
        s3 = float((m[2][0] * a + m[2][1] * b) + (m[2][2] * c + m[2][3] * x));
        return out;
    }

    void store(sp_wpkorg35& p) const noexcept {
        p.lpf1State = s1;
        p.lpf2State = s2;
        p.hpfState = s3;
    }
};

void takeSettings(const sp_context* sp, sp_wpkorg35* p) noexcept {
    if (p->cutoff != p->prevCutoff || p->resonance != p->prevResonance) updateCoefficients(sp, p);
    p->prevCutoff = p->cutoff;
    p->prevResonance = p->resonance;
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
    return sp_wpkorg35_compute_block(sp, p, in, out, 1);
}

int sp_wpkorg35_compute_block(sp_context* sp, sp_wpkorg35* p, const float* in, float* out, uint32_t frames) noexcept {
    takeSettings(sp, p);
    if (runsLinear(*p)) {
        Korg35LinearRun run(*p);
        for (uint32_t i = 0; i < frames; ++i) out[i] = run.tick(in[i]);
        run.store(*p);
        return 1;
    }
    Korg35Run run(*p);
    for (uint32_t i = 0; i < frames; ++i) out[i] = run.tick(in[i]);
    run.store(*p);
    return 1;
}

namespace {

// Both channels in one loop: each filter's chain waits on its own last frame, so the two overlap.
template <typename Run>
void runPair(sp_wpkorg35* a, sp_wpkorg35* b, const float* inA, const float* inB, float* outA, float* outB,
             uint32_t frames) noexcept {
    Run left(*a), right(*b);
    for (uint32_t i = 0; i < frames; ++i) {
        const float x0 = inA[i], x1 = inB[i];
        outA[i] = left.tick(x0);
        outB[i] = right.tick(x1);
    }
    left.store(*a);
    right.store(*b);
}

}  // namespace

int sp_wpkorg35_compute_pair(sp_context* sp, sp_wpkorg35* a, sp_wpkorg35* b, const float* inA, const float* inB,
                             float* outA, float* outB, uint32_t frames) noexcept {
    takeSettings(sp, a);
    takeSettings(sp, b);
    if (runsLinear(*a) && runsLinear(*b))
        runPair<Korg35LinearRun>(a, b, inA, inB, outA, outB, frames);
    else
        runPair<Korg35Run>(a, b, inA, inB, outA, outB, frames);
    return 1;
}

}  // namespace tessaly
