/*
 * Convolves a signal with a table in blocks of P samples. Init zero-pads and transforms each
 * partition of the table once; compute collects input in a ring slot and hands out the previous
 * block's result. The call that completes a block transforms it, multiplies ring and table spectra
 * pairwise, sums them, transforms back and overlap-adds, so it carries the whole block's work. The
 * buffers are slices of a single allocation, and initDone stays 0 until the spectra are ready.
 */
#include "kernels/modules/Convolution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace tessaly {

namespace {

void releaseWork(sp_conv* p) {
    sp_auxdata_free(&p->auxData);
    // These point into the freed block, so they are dropped with it.
    p->tmpBuf = p->ringBuf = p->IR_Data[0] = p->outBuffers[0] = nullptr;
    p->initDone = 0;
}

// The work buffer may be large: a failed allocation fails the initialisation instead of ending
// the program.
bool allocateWork(sp_conv* p, std::size_t floats) {
    auto* block = new (std::nothrow) unsigned char[floats * sizeof(float)]();
    if (!block) return false;
    p->auxData.ptr = block;
    p->auxData.size = floats * sizeof(float);
    return true;
}

int log2Of(int n) {
    int m = 0;
    while ((1 << m) < n) ++m;
    return m;
}

}  // namespace

int sp_conv_create(sp_conv** p) {
    *p = new sp_conv{};
    return 1;
}

int sp_conv_destroy(sp_conv** p) {
    if (p && *p) {
        releaseWork(*p);
        sp_fft_destroy(&(*p)->fft);
        delete *p;
        *p = nullptr;
    }
    return 1;
}

int sp_conv_init(sp_context*, sp_conv* p, sp_ftbl* ft, float iPartLen) {
    releaseWork(p);
    p->iPartLen = iPartLen;
    p->iSkipSamples = 0.0f;
    p->iTotLen = ft ? static_cast<float>(ft->size) : 0.0f;
    p->nChannels = 1;
    p->cnt = 0;
    p->rbCnt = 0;

    const float rounded = std::round(iPartLen);
    // NaN fails both comparisons and becomes 0, which the next test rejects, so the cast only sees
    // values in range.
    const int P = rounded >= 0.0f && rounded <= float(kConvolutionMaximumPartition) ? static_cast<int>(rounded) : 0;
    if (P <= 3 || (P & (P - 1)) != 0) {
        std::fputs("conv: invalid partition size.\n", stderr);
        return 0;
    }
    p->partSize = P;
    sp_fft_init(&p->fft, log2Of(2 * P));

    // The whole table: its length taken back through the float field would drop samples of
    // tables above 2^24 points.
    const uint64_t n = ft ? ft->size : 0;
    if (n == 0) {
        std::fputs("uh oh.\n", stderr);
        return 0;
    }
    // Rounded up: 1000 points with P = 256 give 4 partitions, the last one partly filled.
    const uint64_t partitions = (n + uint64_t(P) - 1) / uint64_t(P);
    if (partitions > uint64_t(INT32_MAX)) {
        std::fputs("uh oh.\n", stderr);
        return 0;
    }
    p->nPartitions = static_cast<int>(partitions);
    const std::size_t slot = 2 * std::size_t(P);
    const std::size_t slots = std::size_t(p->nPartitions);
    // Product, input ring, table spectra and output: P = 256 with 4 partitions takes 512 + 2048 +
    // 2048 + 512 = 5120 floats.
    const std::size_t floats = slot * (1 + std::size_t(p->nChannels)) * (1 + slots);
    if (!allocateWork(p, floats)) {
        std::fputs("uh oh.\n", stderr);
        return 0;
    }
    float* work = static_cast<float*>(p->auxData.ptr);
    p->tmpBuf = work;
    p->ringBuf = p->tmpBuf + slot;
    p->IR_Data[0] = p->ringBuf + slot * slots;
    p->outBuffers[0] = p->IR_Data[0] + slot * slots;

    for (std::size_t k = 0; k < slots; ++k) {
        float* spectrum = p->IR_Data[0] + (slots - 1 - k) * slot;
        const uint64_t first = uint64_t(k) * uint64_t(P);
        const uint64_t count = std::min<uint64_t>(uint64_t(P), n - first);
        // The rest of the slot is still zero from the allocation; padding to 2P keeps the circular
        // convolution from folding its tail onto the start.
        std::copy(ft->tbl + first, ft->tbl + first + count, spectrum);
        sp_fftr(&p->fft, spectrum, static_cast<int>(slot));
    }
    p->initDone = 1;
    return 1;
}

int sp_conv_clear(sp_conv* p) noexcept {
    if (!p->initDone) return 1;
    const std::size_t slot = 2 * std::size_t(p->partSize);
    std::fill_n(p->tmpBuf, slot, 0.0f);
    std::fill_n(p->ringBuf, slot * std::size_t(p->nPartitions), 0.0f);
    std::fill_n(p->outBuffers[0], slot, 0.0f);
    p->cnt = 0;
    p->rbCnt = 0;
    return 1;
}

int sp_conv_compute(sp_context*, sp_conv* p, const float* in, float* out) noexcept {
    if (!p->initDone) {
        *out = 0.0f;
        return 1;
    }
    const int P = p->partSize;
    const std::size_t slot = 2 * std::size_t(P);
    float* ring = p->ringBuf + std::size_t(p->rbCnt) * slot;
    float* output = p->outBuffers[0];
    ring[p->cnt] = *in;
    *out = output[p->cnt];
    if (++p->cnt < P) return 1;

    p->cnt = 0;
    // The upper half still holds part of an old spectrum.
    std::fill(ring + P, ring + slot, 0.0f);
    sp_fftr(&p->fft, ring, static_cast<int>(slot));
    if (++p->rbCnt >= p->nPartitions) p->rbCnt = 0;

    float* product = p->tmpBuf;
    std::fill_n(product, slot, 0.0f);
    // rbCnt now names the oldest block, and the table's last partition is stored first, so with 4
    // slots and rbCnt = 3, blocks 3, 0, 1, 2 meet partitions 3, 2, 1, 0.
    int r = p->rbCnt;
    for (int k = 0; k < p->nPartitions; ++k) {
        const float* x = p->ringBuf + std::size_t(r) * slot;
        const float* h = p->IR_Data[0] + std::size_t(k) * slot;
        // The first two values are the purely real DC and Nyquist bins, hence no complex product.
        product[0] += x[0] * h[0];
        product[1] += x[1] * h[1];
        for (std::size_t b = 2; b < slot; b += 2) {
            product[b] += x[b] * h[b] - x[b + 1] * h[b + 1];
            product[b + 1] += x[b] * h[b + 1] + x[b + 1] * h[b];
        }
        if (++r >= p->nPartitions) r = 0;
    }
    sp_ifftr(&p->fft, product, static_cast<int>(slot));
    for (int j = 0; j < P; ++j) {
        // The old tail must be added before the next line replaces it.
        output[j] = product[j] + output[j + P];
        output[j + P] = product[j + P];
    }
    return 1;
}

}  // namespace tessaly
