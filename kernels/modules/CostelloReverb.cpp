#include "kernels/modules/CostelloReverb.h"

#include <cmath>
#include <cstring>

#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

constexpr int kScaleBits = 28;
constexpr int kScale = 1 << kScaleBits;
constexpr int kFracMask = kScale - 1;
constexpr float kScaleInv = 1.0f / static_cast<float>(kScale);

// The line delays are given in samples at the default rate.
constexpr double kTableRate = platform::dsp::kDefaultSampleRate;

// delay (s), random variation (s), variation rate (Hz), initial seed
struct LineParams {
    float delay, variation, rate, seed;
};
const LineParams kLines[8] = {
    {static_cast<float>(2473.0 / kTableRate), 0.0010f, 3.100f, 1966.0f},
    {static_cast<float>(2767.0 / kTableRate), 0.0011f, 3.500f, 29491.0f},
    {static_cast<float>(3217.0 / kTableRate), 0.0017f, 1.110f, 22937.0f},
    {static_cast<float>(3557.0 / kTableRate), 0.0006f, 3.973f, 9830.0f},
    {static_cast<float>(3907.0 / kTableRate), 0.0010f, 2.341f, 20643.0f},
    {static_cast<float>(4127.0 / kTableRate), 0.0011f, 1.897f, 22937.0f},
    {static_cast<float>(2143.0 / kTableRate), 0.0017f, 0.891f, 29491.0f},
    {static_cast<float>(1933.0 / kTableRate), 0.0006f, 3.221f, 14417.0f},
};

int lineSize(float sampleRate, int n) {
    const float maxDelay =
        static_cast<float>(static_cast<double>(kLines[n].delay) + 1.125 * static_cast<double>(kLines[n].variation));
    return static_cast<int>(static_cast<double>(sampleRate * maxDelay) + 16.5);
}

// Delay (s) the line's seed asks for.
float seedDelay(const sp_revsc* p, const sp_revsc_dl* lp, int n) noexcept {
    float d = static_cast<float>(static_cast<double>(kLines[n].variation * static_cast<float>(lp->seedVal)) / 32768.0);
    return kLines[n].delay + d * p->iPitchMod;
}

void nextRandomSegment(sp_revsc* p, sp_revsc_dl* lp, int n) noexcept {
    int seed = lp->seedVal;
    if (seed < 0) seed += 0x10000;
    seed = (seed * 15625 + 1) & 0xFFFF;
    if (seed >= 0x8000) seed -= 0x10000;
    lp->seedVal = seed;
    lp->randLineCnt = static_cast<int>(p->sampleRate / kLines[n].rate + 0.5f);
    float current = static_cast<float>(lp->writePos) -
                    (static_cast<float>(lp->readPos) + static_cast<float>(lp->readPosFrac) * kScaleInv);
    while (current < 0.0f) current += static_cast<float>(lp->bufferSize);
    current /= p->sampleRate;
    const float next = seedDelay(p, lp, n);
    const float inc = ((current - next) / static_cast<float>(lp->randLineCnt)) * p->sampleRate + 1.0f;
    lp->readPosFracInc = static_cast<int>(inc * static_cast<float>(kScale) + 0.5f);
}

void initLine(sp_revsc* p, sp_revsc_dl* lp, int n) {
    lp->writePos = 0;
    lp->seedVal = static_cast<int>(kLines[n].seed + 0.5f);
    const float initialDelay = seedDelay(p, lp, n);
    const float r = static_cast<float>(lp->bufferSize) - initialDelay * p->sampleRate;
    lp->readPos = static_cast<int>(r);
    lp->readPosFrac = static_cast<int>((r - static_cast<float>(lp->readPos)) * static_cast<float>(kScale) + 0.5f);
    nextRandomSegment(p, lp, n);
    lp->filterState = 0.0f;
    std::memset(lp->buf, 0, sizeof(float) * static_cast<std::size_t>(lp->bufferSize));
}

}  // namespace

int sp_revsc_line_size(const sp_context* sp, int n) { return lineSize(static_cast<float>(sp->sr), n); }

int sp_revsc_create(sp_revsc** p) {
    *p = new sp_revsc{};
    return 1;
}

int sp_revsc_destroy(sp_revsc** p) {
    if (*p) sp_auxdata_free(&(*p)->aux);
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_revsc_init(sp_context* sp, sp_revsc* p) {
    p->iSampleRate = static_cast<float>(sp->sr);
    p->sampleRate = p->iSampleRate;
    p->feedback = 0.97f;
    p->lpfreq = 10000.0f;
    p->iPitchMod = 1.0f;
    p->iSkipInit = 0.0f;
    p->dampFact = 1.0f;
    p->prvLPFreq = 0.0f;
    p->initDone = 1;

    std::size_t total = 0;
    for (int n = 0; n < 8; ++n) total += static_cast<std::size_t>(lineSize(p->sampleRate, n));
    // A re-initialisation at the same rate reuses the buffer (cleared below by each line).
    if (p->aux.ptr == nullptr || p->aux.size != total * sizeof(float)) {
        sp_auxdata_free(&p->aux);
        sp_auxdata_alloc(&p->aux, total * sizeof(float));
    }
    float* next = static_cast<float*>(p->aux.ptr);
    for (int n = 0; n < 8; ++n) {
        sp_revsc_dl* lp = &p->delayLines[n];
        lp->bufferSize = lineSize(p->sampleRate, n);
        lp->dummy = 0;
        lp->buf = next;
        next += lp->bufferSize;
        initLine(p, lp, n);
    }
    return 1;
}

int sp_revsc_compute(sp_context*, sp_revsc* p, const float* in1, const float* in2, float* out1, float* out2) noexcept {
    if (p->initDone <= 0) return 0;

    if (p->lpfreq != p->prvLPFreq) {
        p->prvLPFreq = p->lpfreq;
        const double w = 2.0 * platform::dsp::kPi * static_cast<double>(p->lpfreq) / static_cast<double>(p->sampleRate);
        const float a = static_cast<float>(2.0 - std::cos(w));
        const float a2 = a * a;
        p->dampFact = static_cast<float>(static_cast<double>(a) - std::sqrt(static_cast<double>(a2) - 1.0));
    }

    float junction = 0.0f;
    for (int n = 0; n < 8; ++n) junction += p->delayLines[n].filterState;
    junction *= 0.25f;

    float left = 0.0f;
    float right = 0.0f;
    for (int n = 0; n < 8; ++n) {
        sp_revsc_dl* lp = &p->delayLines[n];
        const int size = lp->bufferSize;
        const float input = (n & 1) ? *in2 : *in1;

        lp->buf[lp->writePos] = junction + input - lp->filterState;
        if (++lp->writePos >= size) lp->writePos -= size;

        if (lp->readPosFrac >= kScale) {
            lp->readPos += lp->readPosFrac >> kScaleBits;
            lp->readPosFrac &= kFracMask;
        }
        if (lp->readPos >= size) lp->readPos -= size;

        const int rp = lp->readPos;
        float sm1, s0, s1, s2;
        if (rp > 0 && rp < size - 2) {
            sm1 = lp->buf[rp - 1];
            s0 = lp->buf[rp];
            s1 = lp->buf[rp + 1];
            s2 = lp->buf[rp + 2];
        } else {
            int i = rp - 1;
            if (i < 0) i += size;
            sm1 = lp->buf[i];
            if (++i >= size) i -= size;
            s0 = lp->buf[i];
            if (++i >= size) i -= size;
            s1 = lp->buf[i];
            if (++i >= size) i -= size;
            s2 = lp->buf[i];
        }

        const float t = static_cast<float>(lp->readPosFrac) * kScaleInv;
        float c2 = (t * t - 1.0f) / 6.0f;
        float c1 = (t + 1.0f) * 0.5f;
        float cm1 = c1 - 1.0f;
        float c0 = 3.0f * c2;
        c1 -= c0;
        cm1 -= c2;
        c0 -= t;
        float y = (cm1 * sm1 + c0 * s0 + c1 * s1 + c2 * s2) * t + s0;

        lp->readPosFrac += lp->readPosFracInc;

        y *= p->feedback;
        y = (lp->filterState - y) * p->dampFact + y;
        lp->filterState = y;
        if (n & 1)
            right += y;
        else
            left += y;

        if (--lp->randLineCnt <= 0) nextRandomSegment(p, lp, n);
    }
    *out1 = left * 0.35f;
    *out2 = right * 0.35f;
    return 1;
}

}  // namespace tessaly
