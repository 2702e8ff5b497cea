/*
 * Estimates pitch and level once per hop. sp_ptrack_compute stores one scaled sample per call, and
 * once a hop is full the next call runs trackerAnalyse before storing its own sample. The analysis
 * joins the previous and current half windows in the frequency domain, picks spectral peaks, lets
 * them vote in a logarithmic histogram and refines the winner from the peaks that fit it. Results
 * stay in the record and are returned unchanged until the next hop; a hop without a convincing
 * pitch holds the old one. The tyPitchTracker functions pair a tracker with its own context.
 */
#include "kernels/modules/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tessaly {

namespace {

// The interpolation filters read from k - 10 to k + 9, so each half-window spectrum carries a
// margin of 2F = 10 floats at both ends.
constexpr int kFilterLength = 5;  // F
constexpr int kHistory = 20;
constexpr int kMinimumBin = 3;
// 48 x log2(n) for n = 1 to 16: how many histogram bins the nth partial lies above its
// fundamental, such as 48 for the second and 76.0782 for the third.
constexpr float kPartialOffsets[16] = {0.0f,      48.0f,     76.0782f,  96.0f,     111.45255f, 124.07820f,
                                       134.75382f, 144.0f,    152.15640f, 159.45255f, 166.05290f, 172.07820f,
                                       177.62110f, 182.75382f, 187.53090f, 192.0f};

bool trackerPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Floor of the base-2 logarithm for n of 1 or more: 1024 gives 10.
int trackerLog2(int n) {
    int m = 0;
    while ((2 << m) <= n) ++m;
    return m;
}

// spec1 ends up with four floats per bin: real, imaginary, power and running power total. spec2
// holds the current half-window spectrum first and the histogram later. Each early return leaves
// cps as it was.
void trackerAnalyse(sp_ptrack* p) noexcept {
    const int hop = p->hopsize;
    const int N = 2 * hop;
    const int F = kFilterLength;
    float* spec = p->spec1.data();
    float* tmp = p->spec2.data();
    float* prev = p->prev.data();
    const float* shift = p->sin.data();

    p->histcnt = p->histcnt + 1 < kHistory ? p->histcnt + 1 : 0;
    // The histogram has 48 bins per octave and its bin 0 stands for spectrum bin 4; N = 1024 gives
    // 384 bins, which reach up to spectrum bin 1024.
    const int maxbin = 48 * (trackerLog2(N) - 2);

    // The rotation by -pi * i / N puts the transform's points at 4k + 1 units of pi / N.
    // Conjugating the upper points then supplies units 3, 7, 11 and so on, so a transform of hop
    // points yields the odd units of the real signal.
    for (int i = 0; i < hop; ++i) {
        spec[2 * i] = p->signal[static_cast<size_t>(i)] * shift[2 * i];
        spec[2 * i + 1] = p->signal[static_cast<size_t>(i)] * shift[2 * i + 1];
    }
    sp_fft_cpx(&p->fft, spec, hop);

    for (int i = 0; i < hop; i += 2) {
        tmp[2 * F + 2 * i] = spec[i];
        tmp[2 * F + 1 + 2 * i] = spec[i + 1];
    }
    for (int i = N - 2, k = 2 * F + 2; i >= 0; i -= 2, k += 4) {
        tmp[k] = spec[i];
        tmp[k + 1] = -spec[i + 1];
    }
    // Conjugate symmetry fills both margins, so the filters need no special case at the ends of
    // the spectrum.
    for (int i = 2 * F, k = 2 * F - 2; i < 4 * F; i += 2, k -= 2) {
        tmp[k] = tmp[i];
        tmp[k + 1] = -tmp[i + 1];
    }
    for (int i = 2 * F + N - 2, k = 2 * F + N; i >= 0; i -= 2, k += 2) {
        tmp[k] = tmp[i];
        tmp[k + 1] = -tmp[i + 1];
    }

    constexpr float C1 = 0.613527f, C2 = -0.1511925f, C3 = 0.047663f, C4 = -0.011374f, C5 = 0.0012665f;
    constexpr float S = 0.7071067811865476f;
    // re and im interpolate the value halfway between two stored points, which gives the even
    // units of pi / N; S completes the rotation below.
    auto re = [&](const float* X, int k) {
        return C1 * (X[k - 2] - X[k + 1]) + C2 * (X[k - 3] - X[k + 2]) + C3 * (X[k + 5] - X[k - 6]) +
               C4 * (X[k + 6] - X[k - 7]) + C5 * (X[k - 10] - X[k + 9]);
    };
    auto im = [&](const float* X, int k) {
        return C1 * (X[k - 1] + X[k]) - C2 * (X[k - 4] + X[k + 3]) - C3 * (X[k - 5] + X[k + 4]) +
               C4 * (X[k - 8] + X[k + 7]) + C5 * (X[k - 9] + X[k + 8]);
    };
    // The current half window starts hop samples after the previous one, so its spectrum is turned
    // by a multiple of 90 degrees before the sum. That factor cycles through +1, -j, -1, +j over
    // four successive bins, hence the four sign patterns.
    for (int i = 0; i < hop / 2; ++i) {
        const int k = 2 * F + 4 * i;
        const int j = 16 * i;
        float r = re(prev, k) + re(tmp, k);
        float m = im(prev, k) + im(tmp, k);
        spec[j] = S * (r + m);
        spec[j + 1] = S * (m - r);
        spec[j + 4] = prev[k] + tmp[k + 1];
        spec[j + 5] = prev[k + 1] - tmp[k];
        const int k2 = k + 2;
        r = re(prev, k2) - re(tmp, k2);
        m = im(prev, k2) - im(tmp, k2);
        spec[j + 8] = S * (r + m);
        spec[j + 9] = S * (m - r);
        spec[j + 12] = prev[k2] - tmp[k2 + 1];
        spec[j + 13] = prev[k2 + 1] + tmp[k2];
    }
    // Must follow the combination, which still needs the old half window, and precede the
    // histogram, which overwrites tmp.
    std::copy(tmp, tmp + N + 4 * F, prev);

    for (int b = 0; b < kMinimumBin; ++b) spec[4 * b + 2] = spec[4 * b + 3] = 0.0f;
    float total = 0.0f;
    // Subtracting half of the bins two away applies a raised-cosine window in the frequency
    // domain. The bounds keep b - 2 and b + 2 inside the spectrum.
    for (int b = kMinimumBin; 4 * b < 4 * (N - 2); ++b) {
        const float r = spec[4 * b] - 0.5f * (spec[4 * b - 8] + spec[4 * b + 8]);
        const float m = spec[4 * b + 1] - 0.5f * (spec[4 * b - 7] + spec[4 * b + 9]);
        spec[4 * b + 2] = r * r + m * m;
        total += spec[4 * b + 2];
        spec[4 * b + 3] = total;
    }
    float level = 0.0f;
    float loudness = 0.0f;
    if (total > 1e-9f) {
        level = std::max(3.333f * std::log(total / static_cast<float>(N)), 0.0f);
        loudness = std::sqrt(std::sqrt(total));
    }
    // histcnt already points to this hop's slot, so sp_ptrack_compute reports the new level even
    // when the pitch is not updated.
    p->dbs[p->histcnt] = level - 92.3f;
    // A sample that is not finite poisons the carried half window: the next hop starts clean.
    if (!std::isfinite(total)) {
        std::fill(p->prev.begin(), p->prev.end(), 0.0f);
        p->dbs[p->histcnt] = -144.0f;
        return;
    }
    // With amplo at 40, hops whose stored level is below 40 - 92.3 = -52.3 keep the previous
    // pitch.
    if (level < p->amplo) return;

    int npeak = 0;
    sp_ptrack_peak* peaks = p->peakarray.data();
    const float* s = spec;
    for (int b = kMinimumBin; 4 * b < 4 * (N - 2) && npeak < p->numpks; ++b) {
        const float h = s[4 * b + 2];
        const float h1 = s[4 * (b - 1) + 2];
        const float h2 = s[4 * (b + 1) + 2];
        // A peak must be at least as strong as both neighbours. Their floor relative to total also
        // keeps h1 and h2 from being zero divisors below.
        if (!(h >= h1 && h >= h2 && h1 >= 1e-5f * total && h2 >= 1e-5f * total)) continue;
        // Three estimates of the peak's position relative to bin b, from bins b, b - 1 and b + 1;
        // the -1 and +1 bring the outer two to the same origin.
        const float p0 = ((s[4 * b - 8] - s[4 * b + 8]) * (2 * s[4 * b] - s[4 * b + 8] - s[4 * b - 8]) +
                          (s[4 * b - 7] - s[4 * b + 9]) * (2 * s[4 * b + 1] - s[4 * b + 9] - s[4 * b - 7])) /
                         (2 * h);
        const float p1 = ((s[4 * b - 12] - s[4 * b + 4]) * (2 * s[4 * b - 4] - s[4 * b + 4] - s[4 * b - 12]) +
                          (s[4 * b - 11] - s[4 * b + 5]) * (2 * s[4 * b - 3] - s[4 * b + 5] - s[4 * b - 11])) /
                             (2 * h1) -
                         1;
        const float p2 = ((s[4 * b - 4] - s[4 * b + 12]) * (2 * s[4 * b + 4] - s[4 * b + 12] - s[4 * b - 4]) +
                          (s[4 * b - 3] - s[4 * b + 13]) * (2 * s[4 * b + 5] - s[4 * b + 13] - s[4 * b - 3])) /
                             (2 * h2) +
                         1;
        const float m = 0.333333333333f * (p0 + p1 + p2);
        const float var = 0.5f * ((p0 - m) * (p0 - m) + (p1 - m) * (p1 - m) + (p2 - m) * (p2 - m));
        // The estimates must agree more closely for weaker peaks: one with 1% of the total power
        // may have a variance of at most 0.1. A variance of practically zero is dropped too.
        if (var < 1e-30f || var * total > 10.0f * h) continue;
        // The floor of 4 keeps the peak's own histogram position from going below 0.
        peaks[npeak].pfreq = std::max(static_cast<float>(b) + m, 4.0f);
        peaks[npeak].pwidth = std::sqrt(var);
        peaks[npeak].ppow = h;
        peaks[npeak].ploudness = std::sqrt(std::sqrt(h));
        ++npeak;
    }
    if (npeak == 0) return;

    // Votes may spill past either end of the histogram, but only bins 0 to maxbin - 1 are cleared
    // and searched.
    float* histogram = tmp + 2 * F;
    std::fill(histogram, histogram + maxbin, 0.0f);
    // A peak at spectrum bin 16 has pitch 48 * 4 - 96 = 96. It votes at 96, 48, about 19.9 and 0,
    // for fundamentals at bins 16, 8, 5.33 and 4, and higher partial numbers weigh less.
    for (int k = 0; k < npeak; ++k) {
        const float f = peaks[k].pfreq;
        const float pitch = 69.24936196f * std::log(f) - 96.0f;
        const float bandwidth = 275.00292190604523f * peaks[k].pwidth / f;
        const float putwidth = std::max(bandwidth, 2.0f);
        const float weightwidth = std::max(bandwidth, 1.0f);
        const float weightamp = 4.0f * peaks[k].ploudness / loudness;
        const float para = 1.0f / (putwidth * putwidth);
        for (int j = 0; j < 16; ++j) {
            const float bin = pitch - kPartialOffsets[j];
            if (!(bin < static_cast<float>(maxbin))) continue;
            const float score = 30.0f * weightamp / (static_cast<float>(j + 7) * weightwidth);
            const int first = static_cast<int>(bin + 0.5f - 0.5f * putwidth);
            const int last = static_cast<int>(bin + 0.5f + 0.5f * putwidth);
            // Offsets grow with j, so later votes would start lower still; 2F floats is all the
            // room in front of the histogram.
            if (first < -2 * F) break;
            for (int q = first; q <= last; ++q) {
                const float d = static_cast<float>(q) - bin;
                histogram[q] += score * (1.0f - para * d * d);
            }
        }
    }
    int best = -1;
    float bestValue = 0.0f;
    // The strict comparison gives ties to the lower bin, and an empty histogram leaves best at -1.
    for (int b = 0; b < maxbin; ++b)
        if (histogram[b] > bestValue) {
            bestValue = histogram[b];
            best = b;
        }
    if (best < 0) return;
    const float candidate = std::exp((static_cast<float>(best) + 96.0f) * 0.014440566262222353f);

    int partials = 0;
    int lowPartials = 0;
    float partialPower = 0.0f;
    float numerator = 0.0f;
    float denominator = 0.0f;
    // A peak counts when it lies within 2.3% of a multiple from 1 to 16. For a candidate of 8, a
    // peak at 16.2 has r = 2.025 and n = 2, deviates by -0.0125 and contributes 16.2 / 2 = 8.1 to
    // the mean.
    for (int k = 0; k < npeak; ++k) {
        const float r = peaks[k].pfreq / candidate;
        const int n = static_cast<int>(r + 0.5f);
        if (n < 1 || n > 16) continue;
        const float deviation = 1.0f - r / static_cast<float>(n);
        if (deviation > -0.023f && deviation < 0.023f) {
            ++partials;
            if (n < 8) ++lowPartials;
            partialPower += peaks[k].ppow;
            const float width = std::max(peaks[k].pwidth, 0.03f);
            // Narrow peaks and low partials dominate the weighted mean; the width floor of 0.03
            // stops one very sharp peak from deciding it alone.
            const float weight = 1.0f / ((width * static_cast<float>(n)) * (width * static_cast<float>(n)));
            denominator += weight;
            numerator += weight * peaks[k].pfreq / static_cast<float>(n);
        }
    }
    // Accepted with at least 7 matching partials, 4 of them below the eighth, or with matching
    // peaks that hold at least 1% of the power.
    if ((lowPartials < 4 || partials < 7) && partialPower < 0.01f * total) return;
    // One bin is sr / (4 * hop) Hz: at 48 kHz and a hop of 512 that is 23.4375 Hz, so the lowest
    // pitch accepted is 5 bins, or 117.1875 Hz.
    if (denominator > 0.0f && numerator / denominator >= 5.0f)
        p->cps = p->sr / (4.0f * static_cast<float>(hop)) * numerator / denominator;
}

}  // namespace

int sp_ptrack_create(sp_ptrack** p) {
    *p = new sp_ptrack{};
    return 1;
}

int sp_ptrack_destroy(sp_ptrack** p) {
    if (*p) sp_fft_destroy(&(*p)->fft);
    delete *p;
    *p = nullptr;
    return 1;
}

int sp_ptrack_init(sp_context* sp, sp_ptrack* p, int ihopsize, int ipeaks) {
    const int N = 2 * ihopsize;
    if (N < 128 || N > 8192) {
        std::fputs("Woops\n", stderr);
        return 0;
    }
    // The transform has hop points, hence one less than log2(N).
    sp_fft_init(&p->fft, trackerLog2(N) - 1);
    if (!trackerPowerOfTwo(N)) {
        std::fputs("Woops\n", stderr);
        return 0;
    }
    const int hop = ihopsize;
    const int F = kFilterLength;
    p->size = static_cast<float>(hop);
    p->signal.assign(static_cast<size_t>(hop), 0.0f);
    p->prev.assign(static_cast<size_t>(N + 4 * F), 0.0f);
    p->sin.assign(static_cast<size_t>(2 * hop), 0.0f);
    for (int i = 0; i < hop; ++i) {
        p->sin[static_cast<size_t>(2 * i)] = static_cast<float>(std::cos(M_PI * i / N));
        p->sin[static_cast<size_t>(2 * i + 1)] = -static_cast<float>(std::sin(M_PI * i / N));
    }
    // A few entries past 4N: the last peak candidate's estimate reads one bin beyond the
    // spectrum.
    p->spec1.assign(static_cast<size_t>(4 * N + 4), 0.0f);
    p->spec2.assign(static_cast<size_t>(4 * N + 4 * F), 0.0f);
    p->numpks = std::max(ipeaks, 0);
    p->peakarray.assign(static_cast<size_t>(p->numpks) + 1, sp_ptrack_peak{});
    p->cnt = 0;
    p->histcnt = 0;
    p->hopsize = hop;
    p->sr = static_cast<float>(sp->sr);
    // Reported until a hop yields an accepted pitch.
    p->cps = 100.0f;
    for (auto& d : p->dbs) d = -144.0f;
    p->amplo = 40.0f;
    p->amphi = 50.0f;
    p->npartial = 7.0f;
    // Input is scaled by this before analysis, so the level thresholds refer to that scale and not
    // to samples of +-1.
    p->dbfs = 32768.0f;
    p->prevf = 100.0f;
    return 1;
}

int sp_ptrack_compute(sp_context*, sp_ptrack* p, const float* in, float* freq, float* amp) noexcept {
    // Tested before the store: with a hop of 512, the first analysis runs on call 513.
    if (p->cnt == p->hopsize) {
        trackerAnalyse(p);
        p->cnt = 0;
    }
    p->signal[static_cast<size_t>(p->cnt)] = *in * p->dbfs;
    *freq = p->cps;
    *amp = static_cast<float>(std::exp(static_cast<double>(p->dbs[p->histcnt]) / 20.0 * std::log(10.0)));
    ++p->cnt;
    return 1;
}

struct TyPitchTracker {
    sp_context* context = nullptr;
    sp_ptrack* tracker = nullptr;
    float amplitude = 0.0f;
    float pitch = 0.0f;
};

TyPitchTracker* tyPitchTrackerCreate(uint32_t sampleRate, int hopSize, int peakCount) {
    auto* t = new TyPitchTracker;
    sp_create(&t->context);
    // The context's rate is signed, so larger values are capped. It must be set before
    // sp_ptrack_init copies it.
    t->context->sr = static_cast<int32_t>(std::min<uint32_t>(sampleRate, 0x7FFFFFFF));
    t->context->nchan = 1;
    sp_ptrack_create(&t->tracker);
    if (!sp_ptrack_init(t->context, t->tracker, hopSize, peakCount)) {
        // An uninitialised tracker has no buffers to trackerAnalyse into.
        tyPitchTrackerDestroy(t);
        return nullptr;
    }
    return t;
}

void tyPitchTrackerDestroy(TyPitchTracker* tracker) {
    if (!tracker) return;
    sp_ptrack_destroy(&tracker->tracker);
    sp_destroy(&tracker->context);
    delete tracker;
}

// A partly filled hop carries over between calls, so blocks may have any length. The results kept
// are those of the last sample.
void tyPitchTrackerAnalyze(TyPitchTracker* tracker, const float* samples, uint32_t count) {
    if (!tracker) return;
    for (uint32_t i = 0; i < count; ++i)
        sp_ptrack_compute(tracker->context, tracker->tracker, &samples[i], &tracker->pitch, &tracker->amplitude);
}

void tyPitchTrackerGetResults(TyPitchTracker* tracker, float* amplitude, float* pitch) {
    if (!tracker) return;
    *amplitude = tracker->amplitude;
    *pitch = tracker->pitch;
}

}  // namespace tessaly
