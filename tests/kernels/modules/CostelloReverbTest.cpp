/*
 * Checks an eight-line feedback delay reverb sample by sample against a plain second
 * implementation, and then its behaviour at the edges: silence, zero feedback, a new sample rate,
 * block rendering and skipped silence. RevscReference holds the equations and Revsc owns the
 * module under test; both advance one frame per run() call, so a comparison holds only while they
 * get the same input and settings from the same starting state. Even lines take the left input and
 * feed the left output, odd lines the right.
 */
#include "kernels/modules/CostelloReverb.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tessaly;
using namespace testsupport;

namespace {

// The reverb's line table and equations, evaluated directly with one vector per line.
struct RevscReference {
    // One delay line. Its read position is read plus frac / 2^28 and moves by inc / 2^28 per
    // frame; count is the number of frames left before segment() draws a new target. state is the
    // filtered output of the previous frame, which the junction feeds back.
    struct Line {
        std::vector<float> buf;
        int size, write = 0, read = 0, frac = 0, inc = 0, seed = 0, count = 0;
        float state = 0;
        float delay, variation, rate;
    };
    float sr;
    float feedback = 0.97f, cutoff = 10000.0f, prevCutoff = 0.0f, damp = 1.0f;
    Line lines[8];

    explicit RevscReference(int rate) : sr(float(rate)) {
        const double samples[8] = {2473, 2767, 3217, 3557, 3907, 4127, 2143, 1933};
        const float variation[8] = {0.0010f, 0.0011f, 0.0017f, 0.0006f, 0.0010f, 0.0011f, 0.0017f, 0.0006f};
        const float rates[8] = {3.100f, 3.500f, 1.110f, 3.973f, 2.341f, 1.897f, 0.891f, 3.221f};
        const float seeds[8] = {1966, 29491, 22937, 9830, 20643, 22937, 29491, 14417};
        for (int n = 0; n < 8; ++n) {
            Line& l = lines[n];
            l.delay = float(samples[n] / 44100.0);
            l.variation = variation[n];
            l.rate = rates[n];
            const float maxDelay = float(double(l.delay) + 1.125 * double(l.variation));
            l.size = int(double(sr * maxDelay) + 16.5);
            l.buf.assign(std::size_t(l.size), 0.0f);
            l.seed = int(seeds[n] + 0.5f);
            const float r = float(l.size) - target(l) * sr;
            l.read = int(r);
            l.frac = int((r - float(l.read)) * 268435456.0f + 0.5f);
            segment(l);
        }
    }

    // Delay in seconds for the current seed. The seed lies between -32768 and 32767, so the delay
    // strays from its nominal value by at most one variation, which is less than the 1.125
    // variations allowed for in the buffer size.
    float target(const Line& l) const {
        return l.delay + float(double(l.variation * float(l.seed)) / 32768.0) * 1.0f;
    }

    // Starts the next stretch of the random walk: draws a seed, sets how many frames the stretch
    // lasts and picks the read speed that brings the delay to its new target at the end. The
    // constructor must have set the read position first, since the speed depends on the present
    // delay.
    void segment(Line& l) {
        int s = l.seed < 0 ? l.seed + 65536 : l.seed;
        // The seed is a signed 16-bit value stepped by a linear congruential generator. From 1966,
        // 1966 * 15625 + 1 leaves 47903 modulo 65536, which is stored as 47903 - 65536 = -17633.
        s = (s * 15625 + 1) % 65536;
        l.seed = s >= 32768 ? s - 65536 : s;
        l.count = int(sr / l.rate + 0.5f);
        // The present delay in samples. It comes out negative when the write position has wrapped
        // and the read position has not, hence the added buffer lengths below.
        float now = float(l.write) - (float(l.read) + float(l.frac) / 268435456.0f);
        while (now < 0) now += float(l.size);
        now /= sr;
        const float next = target(l);
        // The read position moves one sample per frame to keep its distance from the write
        // position, plus a small share of the change. A delay that must shrink makes now - next
        // positive, so reading runs slightly faster than writing.
        l.inc = int((((now - next) / float(l.count)) * sr + 1.0f) * 268435456.0f + 0.5f);
    }

    void run(float inL, float inR, float& outL, float& outR) {
        // The filter coefficient is worked out again only when the cutoff changes. prevCutoff
        // starts at 0, so the first frame computes it for a nonzero cutoff.
        if (cutoff != prevCutoff) {
            prevCutoff = cutoff;
            const float a = float(2.0 - std::cos(2 * kPi * double(cutoff) / double(sr)));
            damp = float(double(a) - std::sqrt(double(a * a) - 1.0));
        }
        // The junction is taken from the states of the previous frame, before the loop below
        // changes them. With j at 2/8 of their sum, the eight values j - state have the same sum
        // of squares as the states, so the mixing itself neither adds nor removes energy; loss
        // comes from the feedback and the filter.
        float j = 0;
        for (auto& l : lines) j += l.state;
        j *= 0.25f;
        float sum[2] = {0, 0};
        for (int n = 0; n < 8; ++n) {
            Line& l = lines[n];
            l.buf[std::size_t(l.write)] = j + (n % 2 ? inR : inL) - l.state;
            l.write = (l.write + 1) % l.size;
            // Whole samples gathered in frac are carried into read here, one frame after inc was
            // added, which keeps t below 1 for the interpolation.
            if (l.frac >= 268435456) {
                l.read += l.frac / 268435456;
                l.frac %= 268435456;
            }
            if (l.read >= l.size) l.read -= l.size;
            auto at = [&](int i) { return l.buf[std::size_t(((i % l.size) + l.size) % l.size)]; };
            const float t = float(l.frac) / 268435456.0f;
            // Cubic interpolation through the four samples around the read position. At t = 0 it
            // gives at(read), and as t nears 1 it approaches at(read + 1). c1 has to take c0
            // before t is subtracted from c0.
            float c2 = (t * t - 1) / 6, c1 = (t + 1) / 2, cm1 = c1 - 1, c0 = 3 * c2;
            c1 -= c0;
            cm1 -= c2;
            c0 -= t;
            float y = (cm1 * at(l.read - 1) + c0 * at(l.read) + c1 * at(l.read + 1) + c2 * at(l.read + 2)) * t + at(l.read);
            l.frac += l.inc;
            y *= feedback;
            // One-pole low-pass: the new state is damp * state + (1 - damp) * y. It lies inside
            // the loop, so high frequencies fade faster with every pass.
            y = (l.state - y) * damp + y;
            l.state = y;
            sum[n % 2] += y;
            if (--l.count <= 0) segment(l);
        }
        outL = sum[0] * 0.35f;
        outR = sum[1] * 0.35f;
    }
};

struct Revsc {
    explicit Revsc(Context& c) : sp(c.sp) {
        sp_revsc_create(&p);
        sp_revsc_init(sp, p);
    }
    ~Revsc() { sp_revsc_destroy(&p); }
    void run(float l, float r, float& ol, float& orr) { sp_revsc_compute(sp, p, &l, &r, &ol, &orr); }
    sp_context* sp;
    sp_revsc* p = nullptr;
};

// Energy of the left output in a window after a short noise burst.
double tailEnergy(float feedback, std::size_t from, std::size_t to) {
    Context c;
    Revsc rv(c);
    rv.p->feedback = feedback;
    rv.p->lpfreq = 10000.0f;
    const auto burst = noiseBurst(441, 21);
    std::vector<float> out(to);
    for (std::size_t i = 0; i < to; ++i) {
        const float x = i < burst.size() ? burst[i] : 0.0f;
        float r;
        rv.run(x, x, out[i], r);
    }
    return rms(out, from, to);
}

}  // namespace

TEST(CostelloReverb, LineSizesAndFirstSeeds) {
    const int at44[8] = {2539, 2838, 3317, 3603, 3973, 4198, 2243, 1979};
    const int at48[8] = {2762, 3087, 3609, 3920, 4323, 4567, 2440, 2152};
    const int seeds[8] = {-17633, 13260, -25758, -22633, -21316, -25758, 13260, 18394};
    Context c44(44100), c48(48000);
    Revsc r44(c44), r48(c48);
    int total = 0;
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(r44.p->delayLines[n].bufferSize, at44[n]) << n;
        EXPECT_EQ(r48.p->delayLines[n].bufferSize, at48[n]) << n;
        EXPECT_EQ(sp_revsc_line_size(c44.sp, n), at44[n]);
        EXPECT_EQ(r44.p->delayLines[n].seedVal, seeds[n]) << n;
        total += at44[n];
    }
    EXPECT_EQ(total, 24690);
    EXPECT_EQ(r44.p->aux.size, 24690u * sizeof(float));
}

TEST(CostelloReverb, NoiseBurstMatchesTheEquations) {
    struct Case {
        int sr;
        float feedback, cutoff;
    };
    for (const Case cs : {Case{44100, 0.97f, 10000.0f}, Case{48000, 0.6f, 2500.0f}}) {
        Context c(cs.sr);
        Revsc rv(c);
        RevscReference ref(cs.sr);
        const auto l = noiseBurst(512, 1), r = noiseBurst(512, 2);
        // Long enough to pass several random segments of every line.
        for (std::size_t i = 0; i < 30000; ++i) {
            const float inL = i < l.size() ? l[i] : 0.0f, inR = i < r.size() ? r[i] : 0.0f;
            rv.p->feedback = ref.feedback = cs.feedback;
            rv.p->lpfreq = ref.cutoff = cs.cutoff;
            float gl, gr, wl, wr;
            rv.run(inL, inR, gl, gr);
            ref.run(inL, inR, wl, wr);
            ASSERT_NEAR(gl, wl, 1e-6) << cs.sr << " at " << i;
            ASSERT_NEAR(gr, wr, 1e-6) << cs.sr << " at " << i;
        }
    }
}

TEST(CostelloReverb, SilenceAndZeroFeedbackStaySilent) {
    Context c;
    Revsc rv(c);
    const auto in = noiseBurst(2000, 4);
    float l, r;
    for (int i = 0; i < 5000; ++i) {
        rv.run(0.0f, 0.0f, l, r);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(r, 0.0f);
    }
    // The noise is still written into the lines, but feedback scales what is read from them before
    // it reaches the filter state. The states are zero after the silence above, so they and the
    // outputs stay exactly zero.
    rv.p->feedback = 0.0f;
    for (float x : in) {
        rv.run(x, x, l, r);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(r, 0.0f);
    }
}

TEST(CostelloReverb, LeftImpulseReachesTheRightOnlyThroughTheJunction) {
    Context c;
    Revsc rv(c);
    float l, r;
    rv.run(1.0f, 0.0f, l, r);
    // Odd lines got only the (zero) junction on the first sample.
    for (int n = 1; n < 8; n += 2) EXPECT_EQ(rv.p->delayLines[n].buf[0], 0.0f);
    for (int n = 0; n < 8; n += 2) EXPECT_EQ(rv.p->delayLines[n].buf[0], 1.0f);
    double right = 0;
    // The right output sums the odd lines, so the impulse must first leave an even line, enter the
    // junction and then cross an odd line. The shortest such path takes roughly 4,000 frames, well
    // within this loop.
    for (int i = 0; i < 20000; ++i) {
        rv.run(0.0f, 0.0f, l, r);
        right += double(r) * r;
    }
    EXPECT_GT(right, 0.0);
}

TEST(CostelloReverb, DecayGrowsWithFeedback) {
    const std::size_t from = 44100, to = 66150;  // 1.0 s to 1.5 s after the burst
    // The nominal line lengths average about 3,000 samples, so sound makes about 15 passes in the
    // first second. The gap between 0.8 and 0.95 is the tighter one: (0.95 / 0.8)^15 is about 13,
    // against the factor of 10 required below.
    const double low = tailEnergy(0.5f, from, to), mid = tailEnergy(0.8f, from, to), high = tailEnergy(0.95f, from, to);
    EXPECT_LT(low * 10, mid);
    EXPECT_LT(mid * 10, high);
    EXPECT_GT(high, 1e-3);
}

TEST(CostelloReverb, ReinitialisationClearsAndReusesTheBuffer) {
    Context c;
    Revsc rv(c);
    float l, r;
    const auto in = noiseBurst(3000, 8);
    for (float x : in) rv.run(x, x, l, r);
    void* buffer = rv.p->aux.ptr;
    // At an unchanged rate the line sizes are the same, so the buffer is kept. Exact silence
    // afterwards shows that both the samples and the filter states were cleared.
    sp_revsc_init(c.sp, rv.p);
    EXPECT_EQ(rv.p->aux.ptr, buffer);
    for (int i = 0; i < 5000; ++i) {
        rv.run(0.0f, 0.0f, l, r);
        ASSERT_EQ(l, 0.0f);
    }
    // A new rate needs a buffer of another size.
    c.sp->sr = 96000;
    sp_revsc_init(c.sp, rv.p);
    EXPECT_GT(rv.p->delayLines[5].bufferSize, 8000);
    for (int i = 0; i < 1000; ++i) rv.run(0.5f, -0.5f, l, r);
    EXPECT_TRUE(std::isfinite(l) && std::isfinite(r));
}

TEST(CostelloReverb, UninitialisedRecordWritesNothing) {
    Context c;
    sp_revsc* p = nullptr;
    sp_revsc_create(&p);
    float in = 1.0f, l = 7.0f, r = 7.0f;
    EXPECT_EQ(sp_revsc_compute(c.sp, p, &in, &in, &l, &r), 0);
    EXPECT_EQ(l, 7.0f);
    sp_revsc_destroy(&p);
}

// Runs of frames render what frame-by-frame calls render, bit for bit, over several steps of
// every line's random walk, in place, and without a right output.
TEST(CostelloReverb, RunsOfFramesMatchFrameByFrameExactly) {
    for (int rate : {44100, 48000, 8000}) {
        Context c(rate);
        Revsc one(c), runs(c), mono(c);
        for (auto* p : {one.p, runs.p, mono.p}) {
            p->feedback = 0.93f;
            p->lpfreq = 7000.0f;
        }
        const std::size_t frames = std::size_t(rate) * 3 / 2;
        const auto noise = noiseBurst(frames, 9);
        std::vector<float> left(noise), right(frames), wantL(frames), wantR(frames);
        for (std::size_t i = 0; i < frames; ++i) right[i] = i < frames / 3 ? -noise[frames - 1 - i] : 0.0f;
        // Copied before the rendering in place below overwrites left and right with output. The
        // frame-by-frame reference also has to run before that.
        const std::vector<float> monoL(left), monoR(right);
        std::vector<float> monoOut(frames);
        for (std::size_t i = 0; i < frames; ++i) one.run(left[i], right[i], wantL[i], wantR[i]);
        // Run lengths go 1, 3, 7, 15 and so on up to 1023, then 323 * 2 + 1 = 647, 1295 and
        // onwards, so block edges fall at irregular places. The last run is cut to the frames that
        // remain.
        for (std::size_t at = 0, run = 1; at < frames; at += run, run = run % 700 * 2 + 1) {
            const auto n = uint32_t(std::min(run, frames - at));
            sp_revsc_compute_block(c.sp, runs.p, &left[at], &right[at], &left[at], &right[at], n);
            sp_revsc_compute_block(c.sp, mono.p, &monoL[at], &monoR[at], &monoOut[at], nullptr, n);
        }
        ASSERT_EQ(left, wantL) << rate;
        ASSERT_EQ(right, wantR) << rate;
        ASSERT_EQ(monoOut, wantL) << rate;
        for (int n = 0; n < 8; ++n) {
            EXPECT_EQ(runs.p->delayLines[n].readPosFracInc, one.p->delayLines[n].readPosFracInc);
            EXPECT_EQ(runs.p->delayLines[n].filterState, one.p->delayLines[n].filterState);
        }
    }
}

// Silence through silent lines: skipping it moves the positions and the modulation exactly where
// computing it frame by frame does, across segment ends, and the lines sound alike afterwards.
TEST(CostelloReverb, SkippingSilenceMovesTheLinesAsComputingIt) {
    Context c;
    Revsc computed(c), skipped(c);
    EXPECT_TRUE(sp_revsc_lines_silent(computed.p));
    const auto burst = noiseBurst(3000, 4);
    float l, r;
    computed.run(0.5f, 0.5f, l, r);
    EXPECT_FALSE(sp_revsc_lines_silent(computed.p)) << "a sample in a line";
    // The nonzero sample moved this reverb one frame ahead; initialising it brings it back to the
    // same start as skipped.
    sp_revsc_init(c.sp, computed.p);
    for (std::size_t n : {1u, 100u, 7919u, 44100u, 3u * 44100u}) {
        for (std::size_t i = 0; i < n; ++i) computed.run(0, 0, l, r);
        // Splits the same n frames into uneven skips. For 7919 they are 4096, 511, 511 and 2801,
        // the last one cut short. The state carries over between rounds, so a mismatch in an early
        // round would also show in later ones.
        for (std::size_t done = 0; done < n;) {
            const auto m = uint32_t(std::min<std::size_t>(done % 3 ? 511 : 4096, n - done));
            sp_revsc_skip(c.sp, skipped.p, m);
            done += m;
        }
        for (int k = 0; k < 8; ++k) {
            const sp_revsc_dl &a = computed.p->delayLines[k], &b = skipped.p->delayLines[k];
            EXPECT_EQ(b.writePos, a.writePos) << n << ", line " << k;
            EXPECT_EQ(b.readPos, a.readPos) << n << ", line " << k;
            EXPECT_EQ(b.readPosFrac, a.readPosFrac) << n << ", line " << k;
            EXPECT_EQ(b.readPosFracInc, a.readPosFracInc) << n << ", line " << k;
            EXPECT_EQ(b.seedVal, a.seedVal) << n << ", line " << k;
            EXPECT_EQ(b.randLineCnt, a.randLineCnt) << n << ", line " << k;
        }
    }
    std::vector<float> a(6000), b(6000);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const float x = i < burst.size() ? burst[i] : 0.0f;
        computed.run(x, -x, a[i], r);
        skipped.run(x, -x, b[i], r);
    }
    EXPECT_EQ(a, b);
}
