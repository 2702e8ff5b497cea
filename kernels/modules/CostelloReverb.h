#pragma once
// Stereo feedback-delay-network reverb: eight randomly modulated delay lines, each closed by a
// feedback gain and a one-pole low-pass, coupled through one junction signal.

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_revsc_dl {
    int writePos;
    int bufferSize;
    int readPos;
    int readPosFrac;     // 28-bit fixed point
    int readPosFracInc;  // same fixed point
    int dummy;
    int seedVal;         // signed 16-bit range
    int randLineCnt;
    float filterState;
    float* buf;
};

struct sp_revsc {
    float feedback;
    float lpfreq;
    float iSampleRate;
    float iPitchMod;
    float iSkipInit;
    float sampleRate;
    float dampFact;
    float prvLPFreq;
    int initDone;
    sp_revsc_dl delayLines[8];
    sp_auxdata aux;
};

// Samples of line n at the context's rate.
int sp_revsc_line_size(const sp_context* sp, int n);

int sp_revsc_create(sp_revsc** p);
int sp_revsc_destroy(sp_revsc** p);
int sp_revsc_init(sp_context* sp, sp_revsc* p);
int sp_revsc_compute(sp_context* sp, sp_revsc* p, const float* in1, const float* in2, float* out1, float* out2) noexcept;
// `frames` frames at the record's current feedback and cutoff, as that many sp_revsc_compute
// calls render them; each output may be its input's buffer, and out2 may be null.
int sp_revsc_compute_block(sp_context* sp, sp_revsc* p, const float* in1, const float* in2, float* out1, float* out2,
                           uint32_t frames) noexcept;

// Whether every line holds only zeros, samples and filter state (a scan of every line).
bool sp_revsc_lines_silent(const sp_revsc* p) noexcept;
// `frames` computes of silent input into silent lines (sp_revsc_lines_silent): the read and write
// positions and the modulation move on exactly as they move them, a segment at a time; the
// lines stay silent and so would the output.
void sp_revsc_skip(sp_context* sp, sp_revsc* p, uint32_t frames) noexcept;

}  // namespace tessaly
