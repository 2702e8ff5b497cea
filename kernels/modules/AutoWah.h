#pragma once
// Envelope-controlled wah: a peak follower's level moves the centre frequency, resonance and
// gain of a two-pole resonator whose differentiated output is mixed with the dry signal. One
// record per channel.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_autowah_state {
    float resonator[3];  // now, one ago, two ago
    float peak[2];
    float envelope[2];
    float a1[2];
    float a2[2];
    float gain[2];
    float wah;
    int sampleRate;
    float clampedRate;
    float radiusFactor;
    float envelopePole, envelopeComplement;
    float peakPole, peakComplement;
    float angleFactor;
    float wetDry;  // percent
    float level;
};

struct sp_autowah {
    sp_autowah_state* faust;
    int argpos;
    float* args[3];  // level, wah, wet/dry
    float* level;
    float* wah;
    float* mix;  // wet/dry, percent
};

int sp_autowah_create(sp_autowah** p);
int sp_autowah_destroy(sp_autowah** p);
// Allocates the state the first time; later initialisations reset it in place.
int sp_autowah_init(sp_context* sp, sp_autowah* p);
int sp_autowah_compute(sp_context* sp, sp_autowah* p, const float* in, float* out) noexcept;

}  // namespace tessaly
