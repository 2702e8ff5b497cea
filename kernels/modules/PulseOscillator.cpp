/*
 * Renders a pulse one sample at a time by differencing a squared phase ramp into a sawtooth and
 * subtracting a delayed copy. sp_blsquare_init owns the engine setup and points the record's
 * controls into it, so it must run before compute. Phase, previous square and delay line carry
 * over from sample to sample.
 */
#include "kernels/modules/PulseOscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly {

namespace {

// The lowest frequency whose longest pulse still fits the delay line at 48 kHz.
constexpr float kLowestFrequency = 23.4489f;
constexpr float kLongestPulse = 2047.0f;
// The line is a power of two long, so masking wraps the index; the furthest read is 2048 samples
// back.
constexpr int kDelayMask = 4095;

}  // namespace

struct sp_blsquare_engine {
    float delayLine[4096];
    int firstSample[2];  // now, one sample ago
    float phase[2];
    float squared[2];
    float amplitude;
    int sampleRate;
    float clampedRate;
    float width;
    float frequency;
    float quarterRate;
    float inverseRate;
    int writeIndex;

    // One block of length 1 (computeblsquare).
    float compute() noexcept {
        // Below the lowest frequency, or not finite: the lowest.
        const float f = std::isfinite(frequency) && frequency > kLowestFrequency ? frequency : kLowestFrequency;
        // Pulse length in samples: 48000 * (0.5 / 440) is about 54.55, so the delayed value blends
        // samples 54 and 55 back with weights of about 0.45 and 0.55.
        float pulse = clampedRate * (width / f);
        pulse = std::isnan(pulse) ? kLongestPulse : std::clamp(pulse, 0.0f, kLongestPulse);
        const int whole = static_cast<int>(pulse);
        const float lowerWeight = static_cast<float>(whole + 1) - pulse;
        const float upperWeight = pulse - static_cast<float>(whole);
        const float scale = quarterRate / f;
        const float step = f * inverseRate;

        firstSample[0] = 1;
        phase[0] = std::fmod(step + phase[1], 1.0f);
        const float s = 2.0f * phase[0] - 1.0f;
        squared[0] = s * s;
        // The square changes by about 4 * s * f / rate per sample, so scale brings the result back
        // to about s. firstSample[1] is 0 on the first call, which mutes a difference with no
        // predecessor.
        const float v = (squared[0] - squared[1]) * static_cast<float>(firstSample[1]) * scale;
        // Written before it is read, so a pulse length of 0 cancels to silence.
        delayLine[writeIndex & kDelayMask] = v;
        const float delayed = delayLine[(writeIndex - whole) & kDelayMask] * lowerWeight +
                              delayLine[(writeIndex - whole - 1) & kDelayMask] * upperWeight;
        const float out = amplitude * (v - delayed);
        ++writeIndex;
        firstSample[1] = firstSample[0];
        phase[1] = phase[0];
        squared[1] = squared[0];
        return out;
    }
};

int sp_blsquare_create(sp_blsquare** p) {
    *p = new sp_blsquare{};
    return 1;
}

int sp_blsquare_destroy(sp_blsquare** p) {
    if (p && *p) {
        delete (*p)->ud;
        delete *p;
        *p = nullptr;
    }
    return 1;
}

int sp_blsquare_init(sp_context* sp, sp_blsquare* p) {
    if (!p->ud) p->ud = new sp_blsquare_engine;
    sp_blsquare_engine& e = *p->ud;
    std::memset(&e, 0, sizeof e);
    e.amplitude = 1.0f;
    e.sampleRate = sp->sr;
    // The lower bound keeps inverseRate finite.
    e.clampedRate = std::clamp(static_cast<float>(sp->sr), 1.0f, 192000.0f);
    e.width = 0.5f;
    e.frequency = 440.0f;
    e.quarterRate = 0.25f * e.clampedRate;
    e.inverseRate = 1.0f / e.clampedRate;
    // The controls: "frequency" 440 (0 ... 20,000), "amp" 1 (0 ... 1), "width" 0.5 (0 ... 1).
    p->argpos = 3;
    // These pointers stay valid while the engine lives, but another init resets the values behind
    // them.
    p->args[0] = p->freq = &e.frequency;
    p->args[1] = p->amp = &e.amplitude;
    p->args[2] = p->width = &e.width;
    return 1;
}

int sp_blsquare_compute(sp_context*, sp_blsquare* p, const float*, float* out) noexcept {
    *out = p->ud->compute();
    return 1;
}

}  // namespace tessaly
