/*
 * Turns one input sample at a time into a reverberant one: the scaled input runs through three
 * allpass buffers in series, and the result feeds four combs whose sum is returned one sample
 * later. Create leaves the state pointer null, so init must run before the first compute, which
 * dereferences it unchecked. One counter addresses all seven ring buffers.
 */
#include "kernels/modules/ChowningReverb.h"

#include <cstdint>
#include <cstring>

namespace tessaly {

namespace {

constexpr int kAllpassDelays[3] = {347, 113, 37};
// Each buffer length is a power of two above its delay, so masking wraps the index even when the
// subtraction from the counter goes below zero; a comb delay of 2053 no longer fits 2048 and needs
// 4096.
constexpr uint32_t kAllpassMasks[3] = {511, 127, 63};
constexpr float kAllpassGain = 0.7f;
constexpr int kCombDelays[4] = {1601, 1867, 2053, 2251};
constexpr uint32_t kCombMasks[4] = {2047, 2047, 4095, 4095};
constexpr float kCombFeedback[4] = {0.802f, 0.773f, 0.753f, 0.733f};
// At DC the allpasses have gain 1 and the combs 1 / (1 - g), together about 17.25, so 0.06 leaves
// roughly 1.03.
constexpr float kInputGain = 0.06f;

}  // namespace

struct sp_jcrev_state {
    float allpass0[512];
    float allpass1[128];
    float allpass2[64];
    float comb0[2048];
    float comb1[2048];
    float comb2[4096];
    float comb3[4096];
    uint32_t counter;
    float combSum;  // the four comb values of the previous sample, summed
    int sampleRate;

    float* allpass(int i) { return i == 0 ? allpass0 : i == 1 ? allpass1 : allpass2; }
    float* comb(int i) { return i == 0 ? comb0 : i == 1 ? comb1 : i == 2 ? comb2 : comb3; }

    // A computejcrev pass of one sample.
    float compute(float x) noexcept {
        const uint32_t n = counter;
        float signal = kInputGain * x;
        for (int s = 0; s < 3; ++s) {
            float* buffer = allpass(s);
            const float d = buffer[(n - uint32_t(kAllpassDelays[s])) & kAllpassMasks[s]];
            const float v = signal + kAllpassGain * d;
            buffer[n & kAllpassMasks[s]] = v;
            signal = d - kAllpassGain * v;
        }
        const float out = combSum;
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            float* buffer = comb(k);
            const float c = signal + kCombFeedback[k] * buffer[(n - uint32_t(kCombDelays[k])) & kCombMasks[k]];
            buffer[n & kCombMasks[k]] = c;
            sum += c;
        }
        combSum = sum;
        counter = n + 1;
        return out;
    }
};

int sp_jcrev_create(sp_jcrev** p) {
    *p = new sp_jcrev{};
    return 1;
}

int sp_jcrev_destroy(sp_jcrev** p) {
    if (p && *p) {
        delete (*p)->ud;
        delete *p;
        *p = nullptr;
    }
    return 1;
}

int sp_jcrev_init(sp_context* sp, sp_jcrev* p) {
    if (!p->ud) p->ud = new sp_jcrev_state;
    std::memset(p->ud, 0, sizeof(sp_jcrev_state));
    p->ud->sampleRate = sp->sr;
    return 1;
}

int sp_jcrev_compute(sp_context*, sp_jcrev* p, const float* in, float* out) noexcept {
    *out = p->ud->compute(*in);
    return 1;
}

}  // namespace tessaly
