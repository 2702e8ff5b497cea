/*
 * Renders a stereo phaser frame by frame. Each compute derives the filter coefficients from the
 * controls, turns the LFO one step, sets a sweep position for each channel and runs that channel's
 * input through four chained sections, then mixes the result with the dry signal. In the state
 * arrays slot 0 belongs to the current frame and higher slots to earlier ones, so every frame must
 * end by shifting the chains and the LFO. Skipping silence uses the same LFO steps, which keeps
 * the sweep in phase with rendered frames.
 */
#include "kernels/modules/Phaser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly {

namespace {

float cosf64(float x) noexcept { return static_cast<float>(std::cos(static_cast<double>(x))); }

// Values shared by both channels in a frame. k1 and k2 set the pole radius, and factor[k] times a
// sweep position in radians per second is section k's angle per sample.
struct ChainCoefficients {
    float k1, k2, g, feedback;
    float factor[4];
};

float runChain(const ChainCoefficients& c, float x, float position, float (&w)[4][3], float (&chain)[2]) noexcept {
    float C[4];
    for (int k = 0; k < 4; ++k) C[k] = cosf64(c.factor[k] * position);
    // The feedback comes from chain[1], the output one frame ago, so the loop needs no value that
    // is still being computed.
    w[0][0] = c.g * x + c.feedback * chain[1] - (c.k1 * (C[0] * w[0][1]) + c.k2 * w[0][2]);
    // Joins the output of section k - 1, k2 * w[0] + k1 * C * w[1] + w[2], with section k's own
    // recursion. Sections must run in rising order, since each reads the slot 0 just written by
    // the one before it.
    for (int k = 1; k < 4; ++k)
        w[k][0] = c.k1 * (C[k - 1] * w[k - 1][1] - C[k] * w[k][1]) + c.k2 * (w[k - 1][0] - w[k][2]) + w[k - 1][2];
    chain[0] = c.k2 * w[3][0] + c.k1 * (C[3] * w[3][1]) + w[3][2];
    return chain[0];
}

// The LFO's frame: a rotation by the rate's angle (the first frame starts it at cosine 1).
void stepLFO(sp_phaser* p, float sinW, float cosW) noexcept {
    p->firstSample[0] = 1;
    p->lfoSin[0] = sinW * p->lfoCos[1] + cosW * p->lfoSin[1];
    // The last term is 1 only while firstSample[1] is 0. The first frame thus starts from zeroed
    // state at sine 0 and cosine 1, and later frames are pure rotation.
    p->lfoCos[0] = cosW * p->lfoCos[1] - sinW * p->lfoSin[1] + 1.0f - static_cast<float>(p->firstSample[1]);
}

void endLFOFrame(sp_phaser* p) noexcept {
    p->lfoSin[1] = p->lfoSin[0];
    p->lfoCos[1] = p->lfoCos[0];
    p->firstSample[1] = p->firstSample[0];
}

// Tests for exact zeros: a faint tail or a NaN still counts as activity.
bool chainsAtRest(const sp_phaser* p) noexcept {
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j)
            if (p->sectionL[k][j] != 0.0f || p->sectionR[k][j] != 0.0f) return false;
    return p->chainL[0] == 0.0f && p->chainL[1] == 0.0f && p->chainR[0] == 0.0f && p->chainR[1] == 0.0f;
}

void shift(float (&w)[4][3], float (&chain)[2]) noexcept {
    for (auto& s : w) {
        // Oldest slot first, otherwise the newest value would overwrite both.
        s[2] = s[1];
        s[1] = s[0];
    }
    chain[1] = chain[0];
}

}  // namespace

int sp_phaser_create(sp_phaser** p) {
    *p = new sp_phaser{};
    return 1;
}

int sp_phaser_destroy(sp_phaser** p) {
    delete *p;
    *p = nullptr;
    return 1;
}

// The sections feed on their own history, so a NaN that gets in stays until sp_phaser_clear_chains
// removes it.
bool sp_phaser_chains_finite(const sp_phaser* p) noexcept {
    bool finite = true;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) finite = finite && std::isfinite(p->sectionL[k][j]) && std::isfinite(p->sectionR[k][j]);
    for (int j = 0; j < 2; ++j) finite = finite && std::isfinite(p->chainL[j]) && std::isfinite(p->chainR[j]);
    return finite;
}

void sp_phaser_clear_chains(sp_phaser* p) noexcept {
    std::memset(p->sectionL, 0, sizeof p->sectionL);
    std::memset(p->sectionR, 0, sizeof p->sectionR);
    p->chainL[0] = p->chainL[1] = 0.0f;
    p->chainR[0] = p->chainR[1] = 0.0f;
}

int sp_phaser_init(sp_context* sp, sp_phaser* p) noexcept {
    // The engine state lives in the record, so a re-initialisation reuses it.
    sp_phaser_clear_chains(p);
    // Zero here makes the next LFO step count as the first one.
    p->firstSample[0] = p->firstSample[1] = 0;
    p->lfoSin[0] = p->lfoSin[1] = 0.0f;
    p->lfoCos[0] = p->lfoCos[1] = 0.0f;
    p->level = 0.0f;
    p->vibratoMode = 0.0f;
    p->depth = 1.0f;
    p->sampleRate = sp->sr;
    // The lower bound of 1 keeps the divisions below finite.
    p->clampedRate = static_cast<float>(std::min(192000, std::max(1, p->sampleRate)));
    p->inverseRate = 1.0f / p->clampedRate;
    p->notchWidth = 1000.0f;
    p->notchFreq = 1.5f;
    p->minNotch1Freq = 100.0f;
    p->maxNotch1Freq = 800.0f;
    // Radians per frame for each beat per minute: 30 beats give 0.10472 * 30, about 3.1416 radians
    // a second, or half an LFO cycle.
    p->lfoRateFactor = 0.10472f / p->clampedRate;
    p->lfobpm = 30.0f;
    p->feedbackGain = 0.0f;
    p->invert = 0.0f;
    return 1;
}

int sp_phaser_compute(sp_context*, sp_phaser* p, const float* in1, const float* in2, float* out1, float* out2) noexcept {
    ChainCoefficients c;
    c.g = static_cast<float>(std::pow(10.0, static_cast<double>(0.05f * p->level)));
    // Truncation means a vibratoMode of 0.9 is still off. Depth 1 gives 0.5, an equal mix of dry
    // and chain; vibrato gives 1, which removes the dry part.
    const float a = static_cast<int>(p->vibratoMode) != 0 ? 1.0f : 0.5f * p->depth;
    // A wider notch pulls the poles inward: 1000 Hz at a rate of 48000 gives a radius of about
    // 0.937.
    const float R = static_cast<float>(std::exp(static_cast<double>(p->inverseRate * (-3.14159f * p->notchWidth))));
    c.k1 = -2.0f * R;
    c.k2 = R * R;
    c.feedback = p->feedbackGain;
    const float fmin = 6.28319f * p->minNotch1Freq;
    // Half the sweep width. Taking the larger limit keeps it from going negative, and 1 minus a
    // sine spans 0 ... 2, so the position runs from the lower to the upper limit.
    const float D = 0.5f * (6.28319f * std::max(p->minNotch1Freq, p->maxNotch1Freq) - fmin);
    const float omega = p->lfoRateFactor * p->lfobpm;
    const float sinW = static_cast<float>(std::sin(static_cast<double>(omega)));
    const float cosW = static_cast<float>(std::cos(static_cast<double>(omega)));
    const float P = static_cast<int>(p->invert) != 0 ? -a : a;
    const float r = p->notchFreq;
    // Section k sits at the sweep position times r to the power k + 1: with a ratio of 1.5, a
    // position of 100 Hz puts the sections at 150, 225, 337.5 and 506.25 Hz.
    c.factor[0] = p->inverseRate * r;
    c.factor[1] = p->inverseRate * (r * r);
    c.factor[2] = p->inverseRate * (r * r * r);
    c.factor[3] = p->inverseRate * (r * r * r * r);
    const float dryGain = c.g * (1.0f - a);

    stepLFO(p, sinW, cosW);
    const float positionL = fmin + D * (1.0f - p->lfoSin[0]);
    const float positionR = fmin + D * (1.0f - p->lfoCos[0]);

    const float xl = *in1;
    const float xr = *in2;
    const float yl = runChain(c, xl, positionL, p->sectionL, p->chainL);
    const float yr = runChain(c, xr, positionR, p->sectionR, p->chainR);
    *out1 = dryGain * xl + P * yl;
    *out2 = dryGain * xr + P * yr;

    shift(p->sectionL, p->chainL);
    shift(p->sectionR, p->chainR);
    endLFOFrame(p);
    return 1;
}

void sp_phaser_skip(sp_context* sp, sp_phaser* p, uint32_t frames) noexcept {
    if (frames == 0) return;
    // Silent input into zeroed chains leaves them at zero, so the filters can be left out; any
    // remaining tail has to be rendered to decay as it would have.
    if (!chainsAtRest(p)) {
        const float zero = 0;
        for (float out1 = 0, out2 = 0; frames > 0; --frames) sp_phaser_compute(sp, p, &zero, &zero, &out1, &out2);
        return;
    }
    // The controls do not change inside this call, so one rotation angle serves all frames.
    const float omega = p->lfoRateFactor * p->lfobpm;
    const float sinW = static_cast<float>(std::sin(static_cast<double>(omega)));
    const float cosW = static_cast<float>(std::cos(static_cast<double>(omega)));
    for (; frames > 0; --frames) {
        stepLFO(p, sinW, cosW);
        endLFOFrame(p);
    }
}

}  // namespace tessaly
