/*
 * Provides strided loops over float arrays and a real FFT built on kiss_fftr. The loops count
 * strides in floats and keep no state between calls. The FFT works through a setup: create it for
 * the largest size, transform in place at that size or smaller, then destroy it. Transforms pass
 * through scratch buffers in the setup, so one setup serves one transform at a time.
 */
#include "platform/dsp/VectorOps.h"

#include <kiss_fftr.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/dsp/Constants.h"

namespace platform {

void vDSP_rmsqv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) noexcept {
    // Without this an empty input would divide 0 by 0 and return NaN.
    if (N == 0) {
        *C = 0.0f;
        return;
    }
    double sum = 0.0;
    for (vDSP_Length n = 0; n < N; ++n) {
        const double x = A[static_cast<vDSP_Stride>(n) * IA];
        sum += x * x;
    }
    *C = static_cast<float>(std::sqrt(sum / static_cast<double>(N)));
}

void vDSP_maxvi(const float* A, vDSP_Stride IA, float* C, vDSP_Length* I, vDSP_Length N) noexcept {
    // An empty or all-NaN input leaves -infinity and index 0.
    float best = -std::numeric_limits<float>::infinity();
    vDSP_Length index = 0;
    for (vDSP_Length n = 0; n < N; ++n) {
        const float x = A[static_cast<vDSP_Stride>(n) * IA];
        if (x > best) {
            best = x;
            // The index counts array elements, stride included: the third value at stride 2
            // reports 4. The strict comparison keeps the first of equal peaks.
            index = n * static_cast<vDSP_Length>(IA);
        }
    }
    *C = best;
    *I = index;
}

void vDSP_maxmgv(const float* A, vDSP_Stride IA, float* C, vDSP_Length N) noexcept {
    float best = 0.0f;
    vDSP_Length n = 0;
    if (IA == 1 && N >= 8) {
        // Four lanes, each keeping what the scalar loop keeps (a NaN never wins), then the lanes'
        // largest: the same value in any order.
        using Floats4 = float __attribute__((vector_size(16)));
        using Bits4 = int32_t __attribute__((vector_size(16)));
        Floats4 lanes{};
        for (; n + 4 <= N; n += 4) {
            Floats4 x;
            std::memcpy(&x, A + n, sizeof x);
            Bits4 bits;
            std::memcpy(&bits, &x, sizeof bits);
            // Clearing the sign bit gives the absolute value in each lane.
            bits &= 0x7fffffff;
            std::memcpy(&x, &bits, sizeof x);
            lanes = x > lanes ? x : lanes;
        }
        for (int k = 0; k < 4; ++k)
            if (lanes[k] > best) best = lanes[k];
    }
    // Takes strided and short inputs whole, and the remainder of the fast path: with N = 10 the
    // lanes cover 8 and two values are left.
    for (; n < N; ++n) {
        const float x = std::fabs(A[static_cast<vDSP_Stride>(n) * IA]);
        if (x > best) best = x;
    }
    *C = best;
}

void vDSP_vintb(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, const float* C, float* D,
                vDSP_Stride ID, vDSP_Length N) noexcept {
    const float s = *C;
    for (vDSP_Length n = 0; n < N; ++n) {
        const auto i = static_cast<vDSP_Stride>(n);
        const float a = A[i * IA];
        // With a = 2, b = 10 and s = 0.25 this gives 4.
        D[i * ID] = a + s * (B[i * IB] - a);
    }
}

void vDSP_desamp(const float* A, vDSP_Stride DF, const float* F, float* C, vDSP_Length N, vDSP_Length P) noexcept {
    for (vDSP_Length n = 0; n < N; ++n) {
        // Output n starts DF samples further on, and F is applied forwards, not reversed. For a
        // positive DF the input must hold (N - 1) × DF + P samples: N = 3, DF = 2, P = 4 needs 8.
        const float* x = A + static_cast<vDSP_Stride>(n) * DF;
        float sum = 0.0f;
        for (vDSP_Length p = 0; p < P; ++p) sum += x[p] * F[p];
        C[n] = sum;
    }
}

void vDSP_vmul(const float* A, vDSP_Stride IA, const float* B, vDSP_Stride IB, float* C, vDSP_Stride IC,
               vDSP_Length N) noexcept {
    for (vDSP_Length n = 0; n < N; ++n) {
        const auto i = static_cast<vDSP_Stride>(n);
        C[i * IC] = A[i * IA] * B[i * IB];
    }
}

void vDSP_vsmul(const float* A, vDSP_Stride IA, const float* B, float* C, vDSP_Stride IC, vDSP_Length N) noexcept {
    const float s = *B;
    for (vDSP_Length n = 0; n < N; ++n) {
        const auto i = static_cast<vDSP_Stride>(n);
        C[i * IC] = A[i * IA] * s;
    }
}

void vDSP_ctoz(const DSPComplex* C, vDSP_Stride IC, const DSPSplitComplex* Z, vDSP_Stride IZ, vDSP_Length N) noexcept {
    // IC counts floats, not pairs, so adjacent complex values need a stride of 2.
    const float* in = reinterpret_cast<const float*>(C);
    for (vDSP_Length n = 0; n < N; ++n) {
        const auto i = static_cast<vDSP_Stride>(n);
        Z->realp[i * IZ] = in[i * IC];
        Z->imagp[i * IZ] = in[i * IC + 1];
    }
}

void vDSP_zvzsml(const DSPSplitComplex* A, vDSP_Stride IA, const DSPSplitComplex* B, const DSPSplitComplex* C,
                 vDSP_Stride IC, vDSP_Length N) noexcept {
    const float br = *B->realp;
    const float bi = *B->imagp;
    for (vDSP_Length n = 0; n < N; ++n) {
        const auto i = static_cast<vDSP_Stride>(n);
        // Both parts are read before either is written, so C may be A itself at equal strides. (1
        // + 2i)(3 + 4i) gives -5 + 10i.
        const float ar = A->realp[i * IA];
        const float ai = A->imagp[i * IA];
        C->realp[i * IC] = ar * br - ai * bi;
        C->imagp[i * IC] = ar * bi + ai * br;
    }
}

void vDSP_zvmags(const DSPSplitComplex* A, vDSP_Stride IA, float* C, vDSP_Stride IC, vDSP_Length N) noexcept {
    for (vDSP_Length n = 0; n < N; ++n) {
        const auto i = static_cast<vDSP_Stride>(n);
        const float r = A->realp[i * IA];
        const float im = A->imagp[i * IA];
        C[i * IC] = r * r + im * im;
    }
}

}  // namespace platform

// One forward and one inverse plan per size 2^1 ... 2^log2n, plus scratch for the largest size.
struct platform::OpaqueFFTSetup {
    vDSP_Length log2n = 0;
    // Indexed by the exponent, so entry k serves 2^k points and entry 0 stays null.
    std::vector<kiss_fftr_cfg> forward;
    std::vector<kiss_fftr_cfg> inverse;
    std::vector<float> time;
    std::vector<kiss_fft_cpx> freq;

    ~OpaqueFFTSetup() {
        for (auto c : forward) kiss_fftr_free(c);
        for (auto c : inverse) kiss_fftr_free(c);
    }
};

namespace platform {

FFTSetup vDSP_create_fftsetup(vDSP_Length Log2n, FFTRadix Radix) {
    // The limit keeps 1 << k inside an int: 2^30 fits, 2^31 does not.
    if (Radix != kFFTRadix2 || Log2n > 30) return nullptr;
    auto* setup = new (std::nothrow) OpaqueFFTSetup;
    if (!setup) return nullptr;
    setup->log2n = Log2n;
    setup->forward.assign(Log2n + 1, nullptr);
    setup->inverse.assign(Log2n + 1, nullptr);
    for (vDSP_Length k = 1; k <= Log2n; ++k) {
        const int n = 1 << k;
        setup->forward[k] = kiss_fftr_alloc(n, 0, nullptr, nullptr);
        setup->inverse[k] = kiss_fftr_alloc(n, 1, nullptr, nullptr);
        if (!setup->forward[k] || !setup->inverse[k]) {
            delete setup;
            return nullptr;
        }
    }
    const std::size_t n = std::size_t{1} << Log2n;
    setup->time.assign(n, 0.0f);
    // A real input of n points has n / 2 + 1 distinct bins.
    setup->freq.assign(n / 2 + 1, kiss_fft_cpx{0.0f, 0.0f});
    return setup;
}

void vDSP_destroy_fftsetup(FFTSetup setup) { delete setup; }

void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* C, vDSP_Stride IC, vDSP_Length Log2N,
                   FFTDirection Direction) noexcept {
    // A one-point transform has no packed form; there is nothing to do for it.
    if (!setup || Log2N == 0 || Log2N > setup->log2n) return;
    const vDSP_Length n = vDSP_Length{1} << Log2N;
    const vDSP_Length h = n / 2;
    float* re = C->realp;
    float* im = C->imagp;
    float* time = setup->time.data();
    kiss_fft_cpx* freq = setup->freq.data();

    if (Direction == kFFTDirection_Forward) {
        // Even samples sit in realp and odd ones in imagp: for 8 points, re holds x0, x2, x4, x6.
        for (vDSP_Length k = 0; k < h; ++k) {
            const auto i = static_cast<vDSP_Stride>(k) * IC;
            time[2 * k] = re[i];
            time[2 * k + 1] = im[i];
        }
        kiss_fftr(setup->forward[Log2N], time, freq);
        // Bins 0 and h are purely real for real input, so bin h goes into the unused imaginary
        // slot of bin 0. The factor 2 follows vDSP's scaling: eight ones sum to 8 and give re[0] =
        // 16.
        re[0] = 2.0f * freq[0].r;
        im[0] = 2.0f * freq[h].r;
        for (vDSP_Length k = 1; k < h; ++k) {
            const auto i = static_cast<vDSP_Stride>(k) * IC;
            re[i] = 2.0f * freq[k].r;
            im[i] = 2.0f * freq[k].i;
        }
    } else {
        freq[0] = kiss_fft_cpx{re[0], 0.0f};
        freq[h] = kiss_fft_cpx{im[0], 0.0f};
        for (vDSP_Length k = 1; k < h; ++k) {
            const auto i = static_cast<vDSP_Stride>(k) * IC;
            freq[k] = kiss_fft_cpx{re[i], im[i]};
        }
        // Neither direction divides by the length, so forward then inverse returns 2n times the
        // input; for n = 8, divide by 16.
        kiss_fftri(setup->inverse[Log2N], freq, time);
        for (vDSP_Length k = 0; k < h; ++k) {
            const auto i = static_cast<vDSP_Stride>(k) * IC;
            re[i] = time[2 * k];
            im[i] = time[2 * k + 1];
        }
    }
}

void vDSP_hann_window(float* C, vDSP_Length N, int Flag) noexcept {
    if (N == 0) return;
    const double scale = (Flag & vDSP_HANN_NORM) ? 0.8165 : 0.5;
    // Rounds up for odd lengths: N = 5 writes 3 values.
    const vDSP_Length count = (Flag & vDSP_HALF_WINDOW) ? (N + 1) / 2 : N;
    const double twoPi = dsp::kTwoPi;
    for (vDSP_Length n = 0; n < count; ++n) {
        // Dividing by N, not N - 1, makes the window periodic: N = 4 at scale 0.5 gives 0, 0.5, 1,
        // 0.5.
        C[n] = static_cast<float>(scale * (1.0 - std::cos(twoPi * static_cast<double>(n) / static_cast<double>(N))));
    }
}

}  // namespace platform
