/*
 * Measures level one sample at a time. The RMS detector must be sized before use, since sizing
 * picks the storage and clears the running sums, and compute then keeps buffer, index and sums in
 * step. The follower needs no setup beyond its divisors.
 */
#include "sampler/TransientDetectors.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

int rmsaverage_sz(rmsaverage* d, uint32_t w) {
    w = std::min(w, rmsaverage::kMaximumWindow);
    if (w <= rmsaverage::kInlineCapacity) {
        d->heapStorage.clear();
        d->heapStorage.shrink_to_fit();
        d->buffer = d->inlineStorage.data();
        d->capacity = rmsaverage::kInlineCapacity;
        d->onHeap = false;
    } else {
        if (d->heapStorage.size() < w) d->heapStorage.resize(w);
        d->buffer = d->heapStorage.data();
        d->capacity = uint32_t(d->heapStorage.size());
        d->onHeap = true;
    }
    d->window = w;
    rmsaverage_clear(d);
    return 1;
}

int rmsaverage_init(rmsaverage* d, uint32_t w) { return rmsaverage_sz(d, w); }

void rmsaverage_clear(rmsaverage* d) noexcept {
    std::fill_n(d->buffer, d->capacity, 0.0f);
    d->slidingSum = d->accumulatingSum = 0;
    d->filled = 0;
    d->index = 0;
}

int rmsaverage_compute(rmsaverage* d, const float* in, float* out) noexcept {
    const float x = *in;
    const uint32_t w = d->window;
    // A window of 0 or 1 needs no history: the RMS of one sample is its magnitude.
    if (w < 2) {
        *out = std::fabs(x);
        return 1;
    }
    const float square = x * x;
    d->slidingSum += square;
    d->accumulatingSum += square;
    // Until the window has filled there is no old sample to subtract, but the division is still by
    // the full length. With a window of 4, a first input of 1 gives sqrt(1/4) = 0.5.
    if (d->filled < w) {
        ++d->filled;
    } else {
        const float old = d->buffer[d->index];
        d->slidingSum -= old * old;
    }
    d->buffer[d->index] = x;
    // Rounding can leave the sliding sum a hair below 0 once the window falls silent.
    float rms = std::sqrt(std::max(d->slidingSum, 0.0f) / float(w));
    // At the wrap accumulatingSum holds exactly the squares now in the buffer, so it can replace
    // the sliding sum.
    if (++d->index >= w) {
        d->index = 0;
        d->slidingSum = d->accumulatingSum;
        d->accumulatingSum = 0;
    }
    // A NaN caught in the sums makes the output the plain input until a later wrap brings in a sum
    // without it.
    if (std::isnan(rms)) rms = x;
    *out = rms;
    return 1;
}

int slide_compute(slide* f, const float* in, float* out) noexcept {
    const double x = *in;
    const double y = f->last;
    const uint32_t d = x >= y ? f->riseDivisor : f->fallDivisor;
    double next;
    if (d < 2) {
        next = x;
    } else {
        // Moves 1/d of the remaining distance: from 0 towards 1 with d = 4 gives 0.25, then
        // 0.4375. When the step is too small to change y, the output takes the input's value
        // instead of stalling just short of it.
        next = y + (x - y) / double(d);
        if (next == y && x != y) next = x;
    }
    if (std::isnan(next)) next = x;
    f->last = next;
    *out = float(next);
    return 1;
}

}  // namespace tessaly
