#pragma once
// Stereo reverb of eight feedback delay lines: input predelay, a diffusing allpass and a two-band
// decay filter (separate 60 dB decay times below and above a crossover, high-frequency damping)
// in every line, an 8 x 8 Hadamard feedback matrix, two peaking equaliser sections on the output
// and a dry/wet mix.

#include "kernels/modules/SignalModule.h"

#include <cstddef>

namespace tessaly {

struct sp_zitarev_engine;

enum : int {
    kZitaPredelay = 0,
    kZitaCrossoverFrequency,
    kZitaLowDecayTime,
    kZitaMidDecayTime,
    kZitaDampingFrequency,
    kZitaEqualizer1Frequency,
    kZitaEqualizer1Level,
    kZitaEqualizer2Frequency,
    kZitaEqualizer2Level,
    kZitaMix,
    kZitaLevel,
    kZitaSlotCount
};

struct sp_zitarev {
    sp_zitarev_engine* faust;
    int argpos;
    // The parameter slots in the order of the enumeration above; the owner writes through them.
    float* args[kZitaSlotCount];
    float* in_delay;
    float* lf_x;
    float* rt60_low;
    float* rt60_mid;
    float* hf_damping;
    float* eq1_freq;
    float* eq1_level;
    float* eq2_freq;
    float* eq2_level;
    float* mix;
    float* level;
};

int sp_zitarev_create(sp_zitarev** p);
int sp_zitarev_destroy(sp_zitarev** p);
// Sets the initial values, clears every buffer and state. An initialised record keeps its memory
// when the rate has not changed, so a re-initialisation at the same rate never allocates.
int sp_zitarev_init(sp_context* sp, sp_zitarev* p);
int sp_zitarev_compute(sp_context* sp, sp_zitarev* p, const float* in1, const float* in2, float* out1,
                       float* out2) noexcept;

// The layout at the record's rate, for tests: main and allpass delays of line n (samples), buffer
// lengths, and the predelay buffer's length.
int sp_zitarev_main_delay(const sp_zitarev* p, int n);
int sp_zitarev_allpass_delay(const sp_zitarev* p, int n);
std::size_t sp_zitarev_main_buffer(const sp_zitarev* p, int n);
std::size_t sp_zitarev_allpass_buffer(const sp_zitarev* p, int n);
std::size_t sp_zitarev_predelay_buffer(const sp_zitarev* p);

}  // namespace tessaly
