/*
 * Feeds two inputs into eight delay lines that exchange their outputs through one shared junction,
 * with a low-pass and a feedback gain in each line's loop. Each line is read at a fractional
 * position whose speed is redrawn at intervals by a small random generator, so its delay drifts.
 * Init restores the default parameters and clears the lines, so callers set their own values after
 * it. The one-frame, block and skip paths advance the same per-line records and must agree on
 * arithmetic and on when they redraw.
 */
#include "kernels/modules/CostelloReverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <xmmintrin.h>
#include <emmintrin.h>
#endif

#include "platform/dsp/Constants.h"

namespace tessaly {

namespace {

// Read positions keep their fraction in 28 bits, which leaves an int room for a fraction plus step
// below 8.0 (8 × 2^28 = 2^31).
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
// Delays are kept in seconds so that line lengths scale with the rate: at twice kTableRate the
// first line is 4946 samples long instead of 2473.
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

// A line must hold its longest delay: with iPitchMod at 1 the variation adds at most its own size,
// and 1.125 leaves an eighth spare. The 16.5 rounds and adds 16 samples on top.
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

// Draws the line's next target delay and sets the read speed that reaches it by the end of the
// segment. It measures the present delay from the positions, so both must already be stepped for
// the current frame.
void nextRandomSegment(sp_revsc* p, sp_revsc_dl* lp, int n) noexcept {
    int seed = lp->seedVal;
    if (seed < 0) seed += 0x10000;
    // A 16-bit linear congruential step, done on the unsigned form and stored signed: 1966 × 15625
    // + 1 keeps 47903 in its low 16 bits, stored as -17633.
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
    // The write position starts at 0, so a read position this far short of the end lies
    // initialDelay behind it once wrapped.
    const float r = static_cast<float>(lp->bufferSize) - initialDelay * p->sampleRate;
    lp->readPos = static_cast<int>(r);
    lp->readPosFrac = static_cast<int>((r - static_cast<float>(lp->readPos)) * static_cast<float>(kScale) + 0.5f);
    nextRandomSegment(p, lp, n);
    lp->filterState = 0.0f;
    std::memset(lp->buf, 0, sizeof(float) * static_cast<std::size_t>(lp->bufferSize));
}

// Recomputes the damping coefficient when lpfreq has changed. The formula gives the one-pole
// low-pass that is 3 dB down at lpfreq: 10000 Hz at a 48000 Hz rate yields a = 1.741 and a
// coefficient of 0.316.
void takeDamping(sp_revsc* p) noexcept {
    if (p->lpfreq != p->prvLPFreq) {
        p->prvLPFreq = p->lpfreq;
        const double w = 2.0 * platform::dsp::kPi * static_cast<double>(p->lpfreq) / static_cast<double>(p->sampleRate);
        const float a = static_cast<float>(2.0 - std::cos(w));
        const float a2 = a * a;
        p->dampFact = static_cast<float>(static_cast<double>(a) - std::sqrt(static_cast<double>(a2) - 1.0));
    }
}

// The cubic through four neighbours at t, for one line (float) or four at once (vectors).
template <typename F>
[[gnu::always_inline]] inline F cubicAt(F t, F sm1, F s0, F s1, F s2) noexcept {
    // Lagrange weights, factored so that t = 0 returns s0; t = 0.5 weights the four neighbours by
    // -0.0625, 0.5625, 0.5625 and -0.0625.
    F c2 = (t * t - 1.0f) / 6.0f;
    F c1 = (t + 1.0f) * 0.5f;
    F cm1 = c1 - 1.0f;
    F c0 = 3.0f * c2;
    c1 -= c0;
    cm1 -= c2;
    c0 -= t;
    return (cm1 * sm1 + c0 * s0 + c1 * s1 + c2 * s2) * t + s0;
}

// Four neighbours of the read position, wrapping at the line's end, interpolated at t.
inline float readCubic(const float* buf, int size, int rp, float t) noexcept {
    float sm1, s0, s1, s2;
    // Here rp - 1 to rp + 2 all lie inside the line; otherwise each step wraps, so with size 100
    // and rp 99 the four are 98, 99, 0 and 1.
    if (rp > 0 && rp < size - 2) {
        sm1 = buf[rp - 1];
        s0 = buf[rp];
        s1 = buf[rp + 1];
        s2 = buf[rp + 2];
    } else {
        int i = rp - 1;
        if (i < 0) i += size;
        sm1 = buf[i];
        if (++i >= size) i -= size;
        s0 = buf[i];
        if (++i >= size) i -= size;
        s1 = buf[i];
        if (++i >= size) i -= size;
        s2 = buf[i];
    }
    return cubicAt(t, sm1, s0, s1, s2);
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
    // Differs from lpfreq, so the first takeDamping computes dampFact.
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

// True when the filter states and all samples are zero. ORing the bits counts -0.0 as zero but not
// the smallest denormal, and needs one test per line. An uninitialised record does not count as
// silent.
bool sp_revsc_lines_silent(const sp_revsc* p) noexcept {
    if (p->initDone <= 0) return false;
    for (const sp_revsc_dl& line : p->delayLines) {
        if (line.filterState != 0.0f) return false;
        uint32_t bits = 0;  // any bit but the sign's
        for (int i = 0; i < line.bufferSize; ++i) bits |= std::bit_cast<uint32_t>(line.buf[i]) & 0x7fffffffu;
        if (bits != 0) return false;
    }
    return true;
}

// Moves positions, counters and random seeds on as that many frames of zero input would, without
// touching samples or filter states. This matches sp_revsc_compute only if the lines are silent
// beforehand, which is not checked here.
void sp_revsc_skip(sp_context* sp, sp_revsc* p, uint32_t frames) noexcept {
    if (p->initDone <= 0 || frames == 0) return;
    // A falling read position (never seen) is left to the frame-by-frame path.
    for (const sp_revsc_dl& line : p->delayLines)
        if (line.readPosFracInc < 0) {
            const float zero = 0;
            for (float out1 = 0, out2 = 0; frames > 0; --frames) sp_revsc_compute(sp, p, &zero, &zero, &out1, &out2);
            return;
        }
    takeDamping(p);
    for (int n = 0; n < 8; ++n) {
        sp_revsc_dl* lp = &p->delayLines[n];
        const int64_t size = lp->bufferSize, period = size * int64_t(kScale);
        for (uint32_t left = frames; left > 0;) {
            // Stops at the next redraw. The minimum of 1 mirrors the frame path, which steps once
            // before testing the counter.
            const uint32_t m = std::min<uint32_t>(left, uint32_t(std::max(1, lp->randLineCnt)));
            // Each frame writes a step on, carries the fraction into the read position (wrapping
            // both at the line's end), then adds the increment: after m frames the read position
            // is the start's moved by m - 1 increments, with one more in the fraction.
            // (Subtractions rather than divisions: a call moves a line by a few lengths at most.)
            int64_t write = int64_t(lp->writePos) + m;
            while (write >= size) write -= size;
            lp->writePos = int(write);
            // Held in 64 bits, as a position times 2^28 overflows an int from 8 samples on.
            int64_t at = int64_t(lp->readPos) * kScale + lp->readPosFrac + int64_t(m - 1) * lp->readPosFracInc;
            while (at >= period) at -= period;
            lp->readPos = int(at >> kScaleBits);
            // Left uncarried, as the frame path leaves it between frames.
            lp->readPosFrac = int(at & kFracMask) + lp->readPosFracInc;
            lp->randLineCnt -= int(m);
            if (lp->randLineCnt <= 0) nextRandomSegment(p, lp, n);
            left -= m;
        }
    }
}

int sp_revsc_compute(sp_context*, sp_revsc* p, const float* in1, const float* in2, float* out1, float* out2) noexcept {
    if (p->initDone <= 0) return 0;

    takeDamping(p);

    float junction = 0.0f;
    for (int n = 0; n < 8; ++n) junction += p->delayLines[n].filterState;
    // A quarter of the sum of eight is the factor 2/8 of a reflection: junction minus a line's own
    // state preserves the total energy, so the decay comes from feedback and damping. The sum is
    // taken before the loop, which overwrites the states.
    junction *= 0.25f;

    float left = 0.0f;
    float right = 0.0f;
    for (int n = 0; n < 8; ++n) {
        sp_revsc_dl* lp = &p->delayLines[n];
        const int size = lp->bufferSize;
        const float input = (n & 1) ? *in2 : *in1;

        lp->buf[lp->writePos] = junction + input - lp->filterState;
        if (++lp->writePos >= size) lp->writePos -= size;

        // The step added after the previous read is carried into the position only here.
        if (lp->readPosFrac >= kScale) {
            lp->readPos += lp->readPosFrac >> kScaleBits;
            lp->readPosFrac &= kFracMask;
        }
        if (lp->readPos >= size) lp->readPos -= size;

        float y = readCubic(lp->buf, size, lp->readPos, static_cast<float>(lp->readPosFrac) * kScaleInv);

        lp->readPosFrac += lp->readPosFracInc;

        y *= p->feedback;
        // One-pole low-pass: dampFact 0 passes y unchanged, 1 holds the old state.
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

namespace {
using Ints4 = int __attribute__((vector_size(16)));
using Floats4 = float __attribute__((vector_size(16)));

// Eight lines as two groups of four lanes, lane by lane the arithmetic of sp_revsc_compute.
struct LineLanes {
    // untilNext mirrors randLineCnt; the seed has no lane and stays in the line's record.
    Ints4 size, writePos, readPos, readPosFrac, increment, untilNext;
    Floats4 state;
};

void loadLanes(const sp_revsc* p, int first, LineLanes& l) noexcept {
    for (int k = 0; k < 4; ++k) {
        const sp_revsc_dl& lp = p->delayLines[first + k];
        l.size[k] = lp.bufferSize;
        l.writePos[k] = lp.writePos;
        l.readPos[k] = lp.readPos;
        l.readPosFrac[k] = lp.readPosFrac;
        l.increment[k] = lp.readPosFracInc;
        l.untilNext[k] = lp.randLineCnt;
        l.state[k] = lp.filterState;
    }
}

void storeLane(const LineLanes& l, int k, sp_revsc_dl& lp) noexcept {
    lp.writePos = l.writePos[k];
    lp.readPos = l.readPos[k];
    lp.readPosFrac = l.readPosFrac[k];
    lp.readPosFracInc = l.increment[k];
    lp.randLineCnt = l.untilNext[k];
    lp.filterState = l.state[k];
}

// The comparison and the choice work lane by lane. One subtraction suffices for an index below
// twice the size.
inline Ints4 wrapDown(Ints4 i, Ints4 size) noexcept { return i >= size ? i - size : i; }

// One frame of four lines: writes `written`, steps the positions, returns the filters' outputs.
[[gnu::always_inline]] inline Floats4 stepLanes(sp_revsc* p, int first, LineLanes& l, float* const* buf, Floats4 written,
                                                float feedback, float damp) noexcept {
    for (int k = 0; k < 4; ++k) buf[k][l.writePos[k]] = written[k];
    l.writePos = wrapDown(l.writePos + 1, l.size);
    // Lanes that do not carry keep their fraction as it is; shifting a negative one would move the
    // position back.
    const Ints4 carry = l.readPosFrac >= kScale;
    l.readPos = carry ? l.readPos + (l.readPosFrac >> kScaleBits) : l.readPos;
    l.readPosFrac = carry ? (l.readPosFrac & kFracMask) : l.readPosFrac;
    l.readPos = wrapDown(l.readPos, l.size);
    // The four neighbours, wrapped at the line's end (the read position is below the size).
    Ints4 i0 = l.readPos - 1;
    i0 = i0 < 0 ? i0 + l.size : i0;
    const float *b0 = buf[0], *b1 = buf[1], *b2 = buf[2], *b3 = buf[3];
    Floats4 sm1, s0, s1, s2;
#if defined(__SSE2__)
    // Mostly no lane's four neighbours wrap: each lane's four are one load, and a transpose
    // turns the four lanes' rows into the four neighbour vectors.
    if (_mm_movemask_epi8((__m128i)(i0 + 3 >= l.size)) == 0) {
        __m128 r0 = _mm_loadu_ps(b0 + i0[0]), r1 = _mm_loadu_ps(b1 + i0[1]), r2 = _mm_loadu_ps(b2 + i0[2]),
               r3 = _mm_loadu_ps(b3 + i0[3]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        sm1 = r0;
        s0 = r1;
        s1 = r2;
        s2 = r3;
    } else
#endif
    {
        const Ints4 i1 = wrapDown(i0 + 1, l.size), i2 = wrapDown(i1 + 1, l.size), i3 = wrapDown(i2 + 1, l.size);
        // Built in registers: lanes stored one by one and read back as a vector would stall.
        sm1 = Floats4{b0[i0[0]], b1[i0[1]], b2[i0[2]], b3[i0[3]]};
        s0 = Floats4{b0[i1[0]], b1[i1[1]], b2[i1[2]], b3[i1[3]]};
        s1 = Floats4{b0[i2[0]], b1[i2[1]], b2[i2[2]], b3[i2[3]]};
        s2 = Floats4{b0[i3[0]], b1[i3[1]], b2[i3[2]], b3[i3[3]]};
    }
    const Floats4 t = __builtin_convertvector(l.readPosFrac, Floats4) * kScaleInv;
    Floats4 y = cubicAt<Floats4>(t, sm1, s0, s1, s2);
    l.readPosFrac += l.increment;
    y *= feedback;
    y = (l.state - y) * damp + y;
    l.state = y;
    l.untilNext -= 1;
#if defined(__SSE2__)
    // One test for the four lanes: a lane's walk turns every few thousand frames.
    if (_mm_movemask_epi8((__m128i)(l.untilNext <= 0)) == 0) [[likely]]
        return y;
#endif
    for (int k = 0; k < 4; ++k)
        if (l.untilNext[k] <= 0) [[unlikely]] {
            sp_revsc_dl* lp = &p->delayLines[first + k];
            // The redraw works on the record, so the lane's positions go there first; only the
            // step and the counter need to come back.
            storeLane(l, k, *lp);
            nextRandomSegment(p, lp, first + k);
            l.increment[k] = lp->readPosFracInc;
            l.untilNext[k] = lp->randLineCnt;
        }
    return y;
}

}  // namespace

// Performs the operations of sp_revsc_compute for each frame, but reads feedback and damping once,
// so a parameter change takes effect at the next block. out2 may be null; out1 may not.
int sp_revsc_compute_block(sp_context*, sp_revsc* p, const float* in1, const float* in2, float* out1, float* out2,
                           uint32_t frames) noexcept {
    if (p->initDone <= 0) return 0;
    takeDamping(p);
    const float feedback = p->feedback, damp = p->dampFact;
    LineLanes low, high;  // lines 0-3 and 4-7
    loadLanes(p, 0, low);
    loadLanes(p, 4, high);
    float* const buf[8] = {p->delayLines[0].buf, p->delayLines[1].buf, p->delayLines[2].buf, p->delayLines[3].buf,
                           p->delayLines[4].buf, p->delayLines[5].buf, p->delayLines[6].buf, p->delayLines[7].buf};
    for (uint32_t i = 0; i < frames; ++i) {
        float junction = 0.0f;
        // Added one by one in line order, like the one-frame path, because another order could
        // round differently.
        for (int k = 0; k < 4; ++k) junction += low.state[k];
        for (int k = 0; k < 4; ++k) junction += high.state[k];
        junction *= 0.25f;
        const Floats4 input{in1[i], in2[i], in1[i], in2[i]};
        const Floats4 a = stepLanes(p, 0, low, buf, junction + input - low.state, feedback, damp);
        const Floats4 b = stepLanes(p, 4, high, buf + 4, junction + input - high.state, feedback, damp);
        out1[i] = (((0.0f + a[0]) + a[2]) + b[0] + b[2]) * 0.35f;
        if (out2) out2[i] = (((0.0f + a[1]) + a[3]) + b[1] + b[3]) * 0.35f;
    }
    // The lanes hold the current state until here; the records must receive it before another call
    // of any path.
    for (int k = 0; k < 4; ++k) {
        storeLane(low, k, p->delayLines[k]);
        storeLane(high, k, p->delayLines[4 + k]);
    }
    return 1;
}

}  // namespace tessaly
