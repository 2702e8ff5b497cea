#pragma once
// The transient shaper's two detector primitives: a running RMS over a window of samples (a
// sliding sum of squares, re-summed exactly once per window so rounding never drifts) and an
// asymmetric slew follower. Window lengths and divisors are sample counts.
#include <array>
#include <cstdint>
#include <vector>

namespace tessaly {

struct rmsaverage {
    static constexpr uint32_t kInlineCapacity = 44100;
    static constexpr uint32_t kMaximumWindow = 882000;

    // First, so that it exists when `buffer` is pointed at it.
    std::array<float, kInlineCapacity> inlineStorage{};
    float slidingSum = 0;
    float accumulatingSum = 0;  // since the last wrap
    float* buffer = inlineStorage.data();
    bool onHeap = false;
    uint32_t filled = 0;
    uint32_t window = 0;
    uint32_t capacity = kInlineCapacity;
    uint32_t index = 0;
    std::vector<float> heapStorage;

    rmsaverage() = default;
    rmsaverage(const rmsaverage&) = delete;
    rmsaverage& operator=(const rmsaverage&) = delete;
};

// Sizes the buffer for the window (at most 882,000 samples; above 44,100 on the heap) and clears it.
int rmsaverage_init(rmsaverage* detector, uint32_t windowLength);
int rmsaverage_sz(rmsaverage* detector, uint32_t windowLength);
// Back to silence without touching the allocation: safe on the render thread.
void rmsaverage_clear(rmsaverage* detector) noexcept;
int rmsaverage_compute(rmsaverage* detector, const float* in, float* out) noexcept;

// The last output is kept in double precision: a fall over 44,100 samples moves a level near 0.5
// by less than a float's step, and a float follower would jump to its input at every sample.
struct slide {
    uint32_t riseDivisor = 0;
    uint32_t fallDivisor = 0;
    double last = 0;
};

int slide_compute(slide* follower, const float* in, float* out) noexcept;

}  // namespace tessaly
