#pragma once
// Stereo phaser: per channel four second-order all-pass sections swept by a sine/cosine LFO
// (left follows the sine, right the cosine), feedback around the chain, mixed with the dry signal.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_phaser {
    // Controls, read at every compute.
    float maxNotch1Freq;  // Hz
    float minNotch1Freq;  // Hz
    float notchWidth;     // Hz
    float notchFreq;      // ratio between neighbouring notches
    float vibratoMode;    // non-zero: chain only
    float depth;
    float feedbackGain;
    float invert;         // non-zero: chain subtracted
    float level;          // dB
    float lfobpm;         // LFO rate, beats per minute

    // Engine state: per channel four sections of (now, 1 ago, 2 ago).
    float sectionL[4][3];
    float sectionR[4][3];
    int firstSample[2];   // now, 1 ago
    float lfoSin[2];
    float lfoCos[2];
    float chainL[2];
    float chainR[2];
    int sampleRate;
    float clampedRate;
    float inverseRate;
    float lfoRateFactor;
};

int sp_phaser_create(sp_phaser** p);
int sp_phaser_destroy(sp_phaser** p);
int sp_phaser_init(sp_context* sp, sp_phaser* p) noexcept;
int sp_phaser_compute(sp_context* sp, sp_phaser* p, const float* in1, const float* in2, float* out1, float* out2) noexcept;
// `frames` computes of silent input: with the chains at rest only the LFO moves (as they move it);
// otherwise each frame is computed.
void sp_phaser_skip(sp_context* sp, sp_phaser* p, uint32_t frames) noexcept;
// Whether the sections and feedback taps of both channels are finite.
bool sp_phaser_chains_finite(const sp_phaser* p) noexcept;
// Clears the sections and feedback taps of both channels; the LFO and the controls stay.
void sp_phaser_clear_chains(sp_phaser* p) noexcept;

}  // namespace tessaly
