/*
 * Wraps KISS FFT as in-place transforms over the caller's buffer. Init builds tables, one plan per
 * power of two up to the order, and a scratch area; each transform picks its plan by size, uses
 * the scratch, and leaves its result in the buffer. The scratch is shared by all transforms of one
 * sp_fft, so they must not run at the same time. The struct has no destructor, so the plans live
 * until destroy.
 */
#include "kernels/modules/FFT.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

int bitReverseCount(int m) {
    const int r = m / 2 - 1;
    return r <= 0 ? 1 : 1 << r;
}

// log2 of the largest power of two not above n; -1 for n < 1.
int orderOf(int n) {
    int m = -1;
    while (n > 0) {
        n >>= 1;
        ++m;
    }
    return m;
}

// Relies on kiss_fft_cpx being two consecutive floats, real then imaginary.
kiss_fft_cpx* scratchCpx(sp_fft* fft) { return reinterpret_cast<kiss_fft_cpx*>(fft->scratch.data()); }

}  // namespace

void fftBRInit(int m, int16_t* table) {
    const int r = m / 2 - 1;
    if (m < 4 || r <= 0) {
        table[0] = 0;
        return;
    }
    const int R = 1 << r;
    for (int i = 0; i < R; ++i) {
        int v = 0;
        // Bit k of the index moves to bit r - 1 - k. With m = 8, r = 3 and R = 8, so index 3 gives
        // 4 + 2 = 6.
        for (int k = 0; k < r; ++k)
            if (i & (1 << k)) v += R >> (k + 1);
        table[i] = static_cast<int16_t>(v);
    }
}

void sp_fft_init(sp_fft* fft, int M) {
    // Frees the plans of an earlier init; assigning over the pointers would leak them.
    sp_fft_destroy(fft);
    if (M < 0) M = 0;
    fft->order = M;
    const int N = 1 << M;
    fft->cosineTable.assign(N / 4 + 1, 0.0f);
    fft->cosineTable[0] = 1.0f;
    for (int k = 1; k < N / 4; ++k) {
        const float arg = static_cast<float>(k) * platform::dsp::kTwoPiF / static_cast<float>(N);
        fft->cosineTable[k] = static_cast<float>(std::cos(static_cast<double>(arg)));
    }
    if (N / 4 > 0) fft->cosineTable[N / 4] = 0.0f;
    fft->bitReverseReal.assign(bitReverseCount(M - 1), 0);
    fftBRInit(M - 1, fft->bitReverseReal.data());
    fft->bitReverseComplex.assign(bitReverseCount(M), 0);
    fftBRInit(M, fft->bitReverseComplex.data());

    fft->realForward.assign(M + 1, nullptr);
    fft->realInverse.assign(M + 1, nullptr);
    fft->complexForward.assign(M + 1, nullptr);
    // Slot 0 stays null because the real transform needs an even size; the transforms turn away
    // orders below 1. If an allocation fails, the plans made so far stay listed for destroy to
    // free.
    for (int m = 1; m <= M; ++m) {
        fft->realForward[m] = kiss_fftr_alloc(1 << m, 0, nullptr, nullptr);
        fft->realInverse[m] = kiss_fftr_alloc(1 << m, 1, nullptr, nullptr);
        fft->complexForward[m] = kiss_fft_alloc(1 << m, 0, nullptr, nullptr);
        if (!fft->realForward[m] || !fft->realInverse[m] || !fft->complexForward[m]) throw std::bad_alloc();
    }
    // Room for N complex values (the complex transform) or N/2 + 1 bins (the real ones).
    fft->scratch.assign(2 * static_cast<std::size_t>(N) + 2, 0.0f);
}

void sp_fftr(sp_fft* fft, float* buf, int FFTsize) {
    // A size that is no power of two is rounded down: 1000 gives m = 9 and transforms 512 points.
    // Sizes outside the planned orders leave the buffer untouched.
    const int m = orderOf(FFTsize);
    if (m < 1 || m > fft->order) return;
    const int h = 1 << (m - 1);
    kiss_fft_cpx* bins = scratchCpx(fft);
    kiss_fftr(fft->realForward[m], buf, bins);
    // Bins 0 and N/2 of a real signal have no imaginary part, so N/2 + 1 bins fit in N floats. For
    // N = 8, buf[1] holds bin 4 and buf[6], buf[7] hold bin 3.
    buf[0] = bins[0].r;
    buf[1] = bins[h].r;
    for (int k = 1; k < h; ++k) {
        buf[2 * k] = bins[k].r;
        buf[2 * k + 1] = bins[k].i;
    }
}

void sp_ifftr(sp_fft* fft, float* buf, int FFTsize) {
    const int m = orderOf(FFTsize);
    if (m < 1 || m > fft->order) return;
    const int n = 1 << m;
    const int h = n / 2;
    kiss_fft_cpx* bins = scratchCpx(fft);
    bins[0] = kiss_fft_cpx{buf[0], 0.0f};
    bins[h] = kiss_fft_cpx{buf[1], 0.0f};
    for (int k = 1; k < h; ++k) bins[k] = kiss_fft_cpx{buf[2 * k], buf[2 * k + 1]};
    kiss_fftri(fft->realInverse[m], bins, buf);
    // The KISS inverse is unscaled; without this a round trip would return the signal n times too
    // large.
    const float scale = 1.0f / static_cast<float>(n);
    for (int i = 0; i < n; ++i) buf[i] *= scale;
}

void sp_fft_cpx(sp_fft* fft, float* buf, int FFTsize) {
    const int m = orderOf(FFTsize);
    if (m < 1 || m > fft->order) return;
    const int n = 1 << m;
    kiss_fft_cpx* out = scratchCpx(fft);
    // Separate output matters: KISS FFT allocates a temporary buffer when input and output are the
    // same.
    kiss_fft(fft->complexForward[m], reinterpret_cast<const kiss_fft_cpx*>(buf), out);
    for (int i = 0; i < n; ++i) {
        buf[2 * i] = out[i].r;
        buf[2 * i + 1] = out[i].i;
    }
}

void sp_fft_destroy(sp_fft* fft) {
    for (auto* c : fft->realForward) kiss_fftr_free(c);
    for (auto* c : fft->realInverse) kiss_fftr_free(c);
    for (auto* c : fft->complexForward) kiss_fft_free(c);
    fft->realForward.clear();
    fft->realInverse.clear();
    fft->complexForward.clear();
    fft->cosineTable.clear();
    fft->bitReverseReal.clear();
    fft->bitReverseComplex.clear();
    fft->scratch.clear();
    // With order 0 the transforms reject every size, and a second destroy finds nothing to free.
    fft->order = 0;
}

}  // namespace tessaly
