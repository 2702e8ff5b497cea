#pragma once
// Vector routines with the mobile platform's names, argument order and arithmetic.
// Strides count elements of the pointed-to type (floats for DSPComplex arrays, as the
// platform does: an interleaved complex array is walked with stride 2).

#include <cstddef>

namespace platform {

using vDSP_Length = unsigned long;
using vDSP_Stride = long;

struct DSPComplex {
    float real;
    float imag;
};

struct DSPSplitComplex {
    float* realp;
    float* imagp;
};

using FFTRadix = int;
constexpr FFTRadix kFFTRadix2 = 0;

using FFTDirection = int;
constexpr FFTDirection kFFTDirection_Forward = 1;
constexpr FFTDirection kFFTDirection_Inverse = -1;

struct OpaqueFFTSetup;
using FFTSetup = OpaqueFFTSetup*;

// Hann window flags.
constexpr int vDSP_HANN_DENORM = 0;
constexpr int vDSP_HALF_WINDOW = 1;
constexpr int vDSP_HANN_NORM = 2;

// C = sqrt(sum A[n]^2 / N); 0 for N = 0.
void vDSP_rmsqv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) noexcept;

// Largest signed value and its position (n * IA, first occurrence). N = 0 gives -inf and 0.
void vDSP_maxvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N) noexcept;

// Largest magnitude; 0 for N = 0.
void vDSP_maxmgv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) noexcept;

// D = A + C * (B - A), C a scalar.
void vDSP_vintb(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const float* C, float* D,
                vDSP_Stride ID, vDSP_Length N) noexcept;

// C[n] = sum_p A[n * DF + p] * F[p], n < N, p < P.
void vDSP_desamp(const float* A, vDSP_Stride DF, const float* F, float* C, vDSP_Length N, vDSP_Length P) noexcept;

// C = A * B element by element.
void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
               vDSP_Length N) noexcept;

// C = A * B, B a scalar.
void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N) noexcept;

// Interleaved complex to split complex. IC counts floats (2 for consecutive complex values).
void vDSP_ctoz(const DSPComplex* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ, vDSP_Length N) noexcept;

// C = A * B, B a complex scalar.
void vDSP_zvzsml(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, const DSPSplitComplex* C,
                 vDSP_Stride IC, vDSP_Length N) noexcept;

// C = re(A)^2 + im(A)^2.
void vDSP_zvmags(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) noexcept;

// A setup serves transforms of 2^k points for every k <= Log2n. Only radix 2. Returns null on failure.
// A setup holds its own scratch space, so one setup serves one thread at a time.
FFTSetup vDSP_create_fftsetup(vDSP_Length Log2n, FFTRadix Radix);
void vDSP_destroy_fftsetup(FFTSetup setup);

// In-place real FFT of N = 2^Log2N points held as N/2 packed complex values (even samples in
// realp, odd samples in imagp, as vDSP_ctoz makes them).
// Forward: realp[0] = 2 * DC, imagp[0] = 2 * Nyquist, element k = 2 * X[k] for 0 < k < N/2.
// Inverse: takes that layout and returns the unnormalised inverse transform (N times the plain
// inverse DFT), packed the same way; forward then inverse scales by 2N.
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length Log2N,
                   FFTDirection Direction) noexcept;

// Periodic Hann window of N points: flag 0 gives 0.5 (1 - cos 2 pi n / N), vDSP_HANN_NORM gives
// 0.8165 (1 - cos 2 pi n / N); with vDSP_HALF_WINDOW only the first (N + 1) / 2 points are written.
void vDSP_hann_window(float* C, vDSP_Length N, int Flag) noexcept;

}  // namespace platform
