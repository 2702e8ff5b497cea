#pragma once
// The module library's FFT: in-place single-precision transforms of power-of-two sizes.
// Real spectrum layout (N points): [0] = bin 0 (real), [1] = bin N/2 (real), [2k], [2k+1] = bin k.
// Forward transforms are unscaled with kernel e^(-2 pi i kn/N); the real inverse scales by 1/N.

#include <cstdint>
#include <vector>

struct kiss_fftr_state;
struct kiss_fft_state;

namespace tessaly {

struct sp_fft {
    std::vector<float> cosineTable;          // N/4 + 1 entries, cos(2 pi k / N)
    std::vector<int16_t> bitReverseReal;     // for order M - 1
    std::vector<int16_t> bitReverseComplex;  // for order M
    // Plans per order and scratch, built at init so the transforms never allocate.
    std::vector<kiss_fftr_state*> realForward;
    std::vector<kiss_fftr_state*> realInverse;
    std::vector<kiss_fft_state*> complexForward;
    std::vector<float> scratch;
    int order = 0;
};

// Fills table with the r = floor(m/2) - 1 low bits of each index reversed (2^r entries, one below m = 4).
void fftBRInit(int m, int16_t* table);
void sp_fft_init(sp_fft* fft, int M);
void sp_fftr(sp_fft* fft, float* buf, int FFTsize);
void sp_ifftr(sp_fft* fft, float* buf, int FFTsize);
void sp_fft_cpx(sp_fft* fft, float* buf, int FFTsize);
void sp_fft_destroy(sp_fft* fft);

}  // namespace tessaly
