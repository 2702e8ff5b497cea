#pragma once
// Delay-line pitch shifter: the input goes into a circular buffer read back by two taps one
// window apart whose delay slides at a rate set by the pitch ratio, crossfaded so the jump at the
// window boundary is hidden. One record per channel.

#include <cstdint>

#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_pshift_state {
    static constexpr uint32_t kBufferSize = 65536;  // indices are masked with kBufferSize - 1
    float* buffer;
    float delay[2];  // now, one sample ago (samples)
    int32_t writeIndex;
    float window;     // samples
    float shift;      // semitones
    float crossfade;  // samples
    int sampleRate;
};

struct sp_pshift {
    sp_pshift_state* faust;
    sp_auxdata buf;  // the state's buffer
    int argpos;
    float* args[3];  // shift, window, crossfade
    float* shift;
    float* window;
    float* xfade;
};

int sp_pshift_create(sp_pshift** p);
int sp_pshift_destroy(sp_pshift** p);
// Allocates the state and its 65,536-sample buffer the first time; later initialisations clear
// them in place.
int sp_pshift_init(sp_context* sp, sp_pshift* p);
int sp_pshift_compute(sp_context* sp, sp_pshift* p, const float* in, float* out) noexcept;

}  // namespace tessaly
