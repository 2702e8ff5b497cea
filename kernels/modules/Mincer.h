#pragma once
// Phase-locked vocoder: plays a table at a position in seconds and a pitch ratio set apart,
// overlap-adding four windowed frames per window.
#include <cstdint>
#include <vector>

#include "kernels/modules/FFT.h"
#include "kernels/modules/SignalModule.h"

namespace tessaly {

struct sp_mincer {
    float time;   // seconds into the table
    float amp;
    float pitch;  // transposition ratio
    float lock;
    float iN;
    float idecim;
    int32_t cnt;
    int32_t hsize;
    int32_t curframe;
    int32_t N;
    int32_t decim;
    std::vector<float> outframe;  // 4 N
    std::vector<float> win;       // N
    std::vector<float> bwin;      // N + 2
    std::vector<float> fwin;      // N + 2
    std::vector<float> prev;      // N + 2
    int32_t framecount[4];
    sp_ftbl* ft;  // not owned
    sp_fft fft;
};

int sp_mincer_create(sp_mincer** p);
int sp_mincer_destroy(sp_mincer** p);
// N a power of two of at least 8.
int sp_mincer_init(sp_context* sp, sp_mincer* p, sp_ftbl* ft, int N);
// Back to the state after init, without allocating; the controls are kept.
void sp_mincer_clear(sp_mincer* p) noexcept;
// An empty or missing table gives 0.
int sp_mincer_compute(sp_context* sp, sp_mincer* p, const float* in, float* out) noexcept;

}  // namespace tessaly
