// The pitch tracker against a plain evaluation of its hop equations: the half-bin shift and the
// hop-point transform (a double-precision FFT here), the mirrored work spectrum, the
// interpolation to the double-length window, the frequency-domain Hann window and level, the
// three-estimate peaks, the partial histogram and the harmonic fit, hop by hop at 44.1 and 96 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "kernels/modules/PitchTracker.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;

namespace {

// Double-precision model of the tracker. sample() collects a hop and analyse() then runs steps B
// to H; its early returns leave the pitch at its last value. The buffers change meaning on the
// way: spec holds the transform and then the interpolated bins, tmp the work spectrum and then the
// histogram, so the order of the steps matters.
struct TrackerReference {
    static constexpr int F = 5;
    // frequency and width count bins of the interpolated spectrum, which lie rate / (4 * hop) Hz
    // apart.
    struct Peak {
        double frequency, width, power, loudness;
    };

    // N is the length of the two-hop window. The histogram has 48 bins per octave from spectrum
    // bin 4 up to N: hop 1024 gives log2(2048) - 2 = 9 octaves, so maxbin is 432.
    int hop, N, peakCount, maxbin;
    double rate;
    std::vector<double> signal, prev, shift, spec, tmp;
    std::vector<Peak> peaks;
    int count = 0, index = 0;
    // 100 is reported until a first fit succeeds.
    double pitch = 100, levels[20];
    bool histogramBuilt = false;
    std::vector<int> unsure;  // histogram bins that rounding decides

    TrackerReference(double sr, int hopSize, int peakLimit)
        : hop(hopSize), N(2 * hopSize), peakCount(peakLimit), maxbin(48 * (int(std::log2(2 * hopSize)) - 2)),
          rate(sr), signal(size_t(hop)), prev(size_t(N + 4 * F)), shift(size_t(2 * hop)),
          spec(size_t(4 * N + 16)), tmp(size_t(4 * N + 4 * F)) {
        for (int i = 0; i < hop; ++i) {
            // This turn moves output k of the hop-point transform to (2k + 1/2) / N of the sample
            // rate.
            shift[size_t(2 * i)] = std::cos(M_PI * i / N);
            shift[size_t(2 * i + 1)] = -std::sin(M_PI * i / N);
        }
        std::fill(std::begin(levels), std::end(levels), -144.0);
    }

    double& s(int i) { return spec[size_t(i)]; }
    double& t(int i) { return tmp[size_t(i)]; }
    // A bin takes four entries: real part, imaginary part, power, and the running total of power.
    double power(int b) { return s(4 * b + 2); }

    void analyse() {
        index = index + 1 < 20 ? index + 1 : 0;
        histogramBuilt = false;
        // B: the hop, shifted by half a bin, through a hop-point transform.
        std::vector<std::complex<double>> z(static_cast<size_t>(hop));
        for (int i = 0; i < hop; ++i) z[size_t(i)] = {signal[size_t(i)] * shift[size_t(2 * i)], signal[size_t(i)] * shift[size_t(2 * i + 1)]};
        testsupport::fft(z);
        for (int i = 0; i < hop; ++i) {
            s(2 * i) = z[size_t(i)].real();
            s(2 * i + 1) = z[size_t(i)].imag();
        }
        // C: the work spectrum with its mirrored guards.
        for (int i = 0; i < hop; i += 2) {
            // Entry 10 + 2q holds the spectrum at (q + 1/2) / N; the ten entries before it are
            // five complex guards. The transform gives the even q directly.
            t(10 + 2 * i) = s(i);
            t(11 + 2 * i) = s(i + 1);
        }
        // The odd q follow from the conjugate symmetry of a real signal: the last output, at N -
        // 3/2, mirrors 3/2, which is q = 1 at entry 12.
        for (int i = N - 2, k = 12; i >= 0; i -= 2, k += 4) {
            t(k) = s(i);
            t(k + 1) = -s(i + 1);
        }
        // Guards below zero, down to entry 0, which the interpolation reads as X(k - 10) when k is
        // 10.
        for (int i = 10, k = 8; i <= 18; i += 2, k -= 2) {
            t(k) = t(i);
            t(k + 1) = -t(i + 1);
        }
        // From q = hop up, past half the sample rate, entries become mirrors of those below,
        // beginning with q = hop - 1 copied into q = hop.
        for (int i = N + 8, k = N + 10; i >= 0; i -= 2, k += 2) {
            t(k) = t(i);
            t(k + 1) = -t(i + 1);
        }
        // D: interpolation to the double-length window.
        const double C1 = 0.613527, C2 = -0.1511925, C3 = 0.047663, C4 = -0.011374, C5 = 0.0012665;
        // re and im give the value midway between two work bins from five neighbours on each side,
        // still lacking the 45 degree turn that r2 applies below.
        auto re = [&](const std::vector<double>& v, int k) {
            auto X = [&](int i) { return v[size_t(i)]; };
            return C1 * (X(k - 2) - X(k + 1)) + C2 * (X(k - 3) - X(k + 2)) + C3 * (X(k + 5) - X(k - 6)) +
                   C4 * (X(k + 6) - X(k - 7)) + C5 * (X(k - 10) - X(k + 9));
        };
        auto im = [&](const std::vector<double>& v, int k) {
            auto X = [&](int i) { return v[size_t(i)]; };
            return C1 * (X(k - 1) + X(k)) - C2 * (X(k - 4) + X(k + 3)) - C3 * (X(k - 5) + X(k + 4)) +
                   C4 * (X(k - 8) + X(k + 7)) + C5 * (X(k - 9) + X(k + 8));
        };
        const double r2 = 0.7071067811865476;
        for (int i = 0; i < hop / 2; ++i) {
            // The current hop starts one hop later in the window than the previous one, which
            // turns its bin b by -90 degrees times b. Over four bins the factors are 1, -i, -1 and
            // i, hence the changing signs and swapped parts. Bins 4i and 4i + 2 are interpolated;
            // 4i + 1 and 4i + 3 coincide with work bins and need no interpolation.
            const int k = 10 + 4 * i, j = 16 * i;
            double r = re(prev, k) + re(tmp, k), m = im(prev, k) + im(tmp, k);
            s(j) = r2 * (r + m);
            s(j + 1) = r2 * (m - r);
            s(j + 4) = prev[size_t(k)] + t(k + 1);
            s(j + 5) = prev[size_t(k + 1)] - t(k);
            const int k2 = k + 2;
            r = re(prev, k2) - re(tmp, k2);
            m = im(prev, k2) - im(tmp, k2);
            s(j + 8) = r2 * (r + m);
            s(j + 9) = r2 * (m - r);
            s(j + 12) = prev[size_t(k2)] - t(k2 + 1);
            s(j + 13) = prev[size_t(k2 + 1)] + t(k2);
        }
        // Must happen before step G puts the histogram into tmp: the next hop needs this spectrum
        // as the first half of its window.
        for (int i = 0; i <= N + 19; ++i) prev[size_t(i)] = t(i);
        // E: power through a Hann window in the frequency domain, and the level.
        for (int b = 0; b < 3; ++b) s(4 * b + 2) = s(4 * b + 3) = 0;
        double total = 0;
        for (int b = 3; 4 * b < 4 * (N - 2); ++b) {
            // A Hann window is the bin minus half of each neighbour. The neighbours are two bins
            // away because the bins are spaced at half the resolution of an N-sample window.
            const double r = s(4 * b) - 0.5 * (s(4 * b - 8) + s(4 * b + 8));
            const double m = s(4 * b + 1) - 0.5 * (s(4 * b - 7) + s(4 * b + 9));
            s(4 * b + 2) = r * r + m * m;
            total += s(4 * b + 2);
            s(4 * b + 3) = total;
        }
        double level = 0, loudness = 0;
        // Silence keeps level 0, stored as -92.3, instead of the logarithm of 0.
        if (total > 1e-9) {
            level = std::max(3.333 * std::log(total / N), 0.0);
            loudness = std::pow(total, 0.25);
        }
        levels[index] = level - 92.3;
        // 40 is -52.3 on the stored scale. Past this point total is positive, so loudness can
        // serve as a divisor.
        if (level < 40) return;
        // F: peaks from three estimates each.
        peaks.clear();
        for (int b = 3; 4 * b < 4 * (N - 2) && int(peaks.size()) < peakCount; ++b) {
            const double h = power(b), h1 = power(b - 1), h2 = power(b + 1);
            // The neighbours need some power of their own because h1 and h2 are divisors below.
            if (!(h >= h1 && h >= h2 && h1 >= 1e-5 * total && h2 >= 1e-5 * total)) continue;
            // Each estimate is the peak's offset from the bin it was taken at; the -1 and +1 on p1
            // and p2 make them count from bin b as well.
            const double p0 = ((s(4 * b - 8) - s(4 * b + 8)) * (2 * s(4 * b) - s(4 * b + 8) - s(4 * b - 8)) +
                               (s(4 * b - 7) - s(4 * b + 9)) * (2 * s(4 * b + 1) - s(4 * b + 9) - s(4 * b - 7))) /
                              (2 * h);
            const double p1 = ((s(4 * b - 12) - s(4 * b + 4)) * (2 * s(4 * b - 4) - s(4 * b + 4) - s(4 * b - 12)) +
                               (s(4 * b - 11) - s(4 * b + 5)) * (2 * s(4 * b - 3) - s(4 * b + 5) - s(4 * b - 11))) /
                                  (2 * h1) - 1;
            const double p2 = ((s(4 * b - 4) - s(4 * b + 12)) * (2 * s(4 * b + 4) - s(4 * b + 12) - s(4 * b - 4)) +
                               (s(4 * b - 3) - s(4 * b + 13)) * (2 * s(4 * b + 5) - s(4 * b + 13) - s(4 * b - 3))) /
                                  (2 * h2) + 1;
            const double m = 0.333333333333 * (p0 + p1 + p2);
            const double var = 0.5 * ((p0 - m) * (p0 - m) + (p1 - m) * (p1 - m) + (p2 - m) * (p2 - m));
            // The weaker the peak, the closer the three must agree: at 1% of the total power the
            // variance may reach 0.1.
            if (var < 1e-30 || var * total > 10 * h) continue;
            // The floor of 4 is histogram bin 0, so no peak starts below the histogram.
            peaks.push_back({std::max(b + m, 4.0), std::sqrt(var), h, std::pow(h, 0.25)});
        }
        if (peaks.empty()) return;
        // G: every peak votes for the fundamentals it could be a partial of.
        double* histogram = tmp.data() + 2 * F;
        std::fill(histogram, histogram + maxbin, 0.0);
        unsure.clear();
        for (const Peak& peak : peaks) {
            // This is 48 * log2(frequency) - 96: a peak at 16 lands on bin 96, and as partial 2 or
            // 4 it votes at 48 or 0.
            const double at = 69.24936196 * std::log(peak.frequency) - 96;
            const double bandwidth = 275.00292190604523 * peak.width / peak.frequency;
            const double putWidth = std::max(bandwidth, 2.0), weightWidth = std::max(bandwidth, 1.0);
            const double weightAmplitude = 4 * peak.loudness / loudness, para = 1 / (putWidth * putWidth);
            for (int j = 0; j < 16; ++j) {
                const double bin = at - 48 * std::log2(j + 1);
                // Too high for the histogram, but a larger divisor may bring it in. Below -10 the
                // loop stops instead, since later divisors only go lower.
                if (!(bin < maxbin)) continue;
                const double score = 30 * weightAmplitude / ((j + 7) * weightWidth);
                const int first = int(bin + 0.5 - 0.5 * putWidth), last = int(bin + 0.5 + 0.5 * putWidth);
                if (first < -10) break;
                // The vote falls off as a parabola: bin 19.92 with putWidth 2 reaches bins 19, 20
                // and 21 with factors of about 0.79, 1.00 and 0.71.
                for (int q = first; q <= last; ++q) histogram[q] += score * (1 - para * (q - bin) * (q - bin));
                // Where an end of the footprint is within rounding of a whole bin, the model's
                // float arithmetic may take one bin more or less.
                for (double end : {bin + 0.5 - 0.5 * putWidth, bin + 0.5 + 0.5 * putWidth}) {
                    const double whole = std::round(end);
                    if (std::fabs(end - whole) < 1e-3) {
                        // With whole at 21, an end of 20.9996 truncates to 20 and one of 21.0002
                        // to 21. As the last bin that leaves 21 in doubt, as the first bin 20, so
                        // both are listed.
                        unsure.push_back(int(whole) - 1);
                        unsure.push_back(int(whole));
                    }
                }
            }
        }
        histogramBuilt = true;
        int best = -1;
        for (int b = 0; b < maxbin; ++b)
            if (histogram[b] > (best < 0 ? 0.0 : histogram[best])) best = b;
        if (best < 0) return;
        // The inverse of the mapping above, as the factor is ln 2 / 48: bin 48 gives 2 to the
        // power 3, or 8.
        const double candidate = std::exp((best + 96) * 0.014440566262222353);
        // H: the harmonic fit.
        int partials = 0, low = 0;
        double partialPower = 0, numerator = 0, denominator = 0;
        for (const Peak& peak : peaks) {
            const double r = peak.frequency / candidate;
            const int n = int(r + 0.5);
            if (n < 1 || n > 16) continue;
            const double deviation = 1 - r / n;
            // A ratio of 2.03 counts as partial 2; 2.05 is more than 2.3% off and does not.
            if (deviation > -0.023 && deviation < 0.023) {
                ++partials;
                if (n < 8) ++low;
                partialPower += peak.power;
                // Sharp peaks and low partials weigh more; the floor of 0.03 limits how far one
                // very sharp peak can dominate.
                const double w = std::max(peak.width, 0.03), weight = 1 / ((w * n) * (w * n));
                denominator += weight;
                numerator += weight * peak.frequency / n;
            }
        }
        // Enough partials or 1% of the power will do, so a pure sine can pass on power alone. With
        // no partial both tests fail, which keeps a zero denominator out of the division below.
        if ((low < 4 || partials < 7) && partialPower < 0.01 * total) return;
        // The mean is in spectrum bins. At hop 1024 and 44100 a bin is 10.77 Hz, so results under
        // 5 bins, about 53.8 Hz, leave the pitch as it was.
        if (numerator / denominator >= 5) pitch = rate / (4.0 * hop) * numerator / denominator;
    }

    // One sample in; the pitch and amplitude reported for it. True when a hop was analysed.
    bool sample(float x, double& pitchOut, double& amplitudeOut) {
        // A full hop waits for the next sample, which is then reported with the new values
        // already.
        const bool analysed = count == hop;
        if (analysed) {
            analyse();
            count = 0;
        }
        signal[size_t(count)] = double(x) * 32768;
        pitchOut = pitch;
        amplitudeOut = std::exp(levels[index] / 20 * std::log(10.0));
        ++count;
        return analysed;
    }
};

// A step of 4 picks one field out of the four-entry bins.
double largestMagnitude(const std::vector<double>& v, size_t from, size_t to, size_t step = 1) {
    double m = 0;
    for (size_t i = from; i < to; i += step) m = std::max(m, std::fabs(v[i]));
    return m;
}

struct TrackerScene {
    std::string name;
    int hop;
    std::function<std::vector<float>(double rate, size_t frames)> signal;
    int histograms;  // at least this many hops reach the histogram
};

std::vector<float> bandLimitedSawtooth(double hz, double rate, size_t frames, float amplitude) {
    std::vector<float> x(frames, 0.0f);
    // Partials stop below half the sample rate, at k = 100 for 220 Hz and 44100, so nothing
    // aliases.
    for (int k = 1; k * hz < rate / 2; ++k)
        for (size_t i = 0; i < frames; ++i)
            x[i] += float(amplitude * 0.6 * std::sin(2 * M_PI * k * hz * double(i) / rate) / k);
    return x;
}

}  // namespace

TEST(PitchTrackerEquations, HopsFollowTheirEquations) {
    const std::vector<TrackerScene> scenes = {
        {"a sawtooth at 220 Hz", 1024, [](double rate, size_t n) { return bandLimitedSawtooth(220, rate, n, 0.5f); }, 10},
        {"a sine at 1760 Hz", 512, [](double rate, size_t n) { return testsupport::sine(n, 1760, rate, 0.3f); }, 10},
        {"a gliding tone", 256,
         [](double rate, size_t n) {
             std::vector<float> x(n);
             double phase = 0;
             for (size_t i = 0; i < n; ++i) {
                 // Summing the phase keeps the glide from 300 to 500 Hz free of jumps.
                 phase += 2 * M_PI * (300 + 200 * double(i) / double(n)) / rate;
                 x[i] = float(0.4 * std::sin(phase) + 0.2 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase));
             }
             return x;
         },
         10},
        // Below the level threshold the analysis ends after the level; the pitch holds.
        {"a quiet tone, then silence", 512,
         [](double rate, size_t n) {
             auto x = testsupport::sine(n, 440, rate, 0.002f);
             std::fill(x.begin() + long(n / 2), x.end(), 0.0f);
             return x;
         },
         0},
        {"noise", 2048, [](double, size_t n) { return testsupport::noise(n, 5, 0.3f); }, 0},
    };
    for (double rate : {44100.0, 96000.0}) {
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name + " at " + std::to_string(int(rate)));
            // The extra sample sets off the analysis of the twelfth hop.
            const size_t frames = size_t(scene.hop) * 12 + 1;
            const auto x = scene.signal(rate, frames);
            testsupport::Context context(static_cast<int>(rate));
            sp_ptrack* tracker = nullptr;
            sp_ptrack_create(&tracker);
            ASSERT_EQ(sp_ptrack_init(context.sp, tracker, scene.hop, 20), 1);
            TrackerReference reference(rate, scene.hop, 20);
            int histograms = 0;
            for (size_t n = 0; n < frames; ++n) {
                float pitch = 0, amplitude = 0;
                double wantPitch = 0, wantAmplitude = 0;
                sp_ptrack_compute(context.sp, tracker, &x[n], &pitch, &amplitude);
                const bool analysed = reference.sample(x[n], wantPitch, wantAmplitude);
                // Relative tolerances work here because neither expected value is ever 0: the
                // pitch starts at 100 and silence still has a finite level.
                ASSERT_NEAR(pitch, wantPitch, 1e-4 * wantPitch) << "pitch at " << n;
                ASSERT_NEAR(amplitude, wantAmplitude, 1e-4 * wantAmplitude) << "amplitude at " << n;
                if (!analysed) continue;
                // The doubled spectrum's bins, their powers and running totals.
                const int N = 2 * scene.hop;
                const std::vector<double> got(tracker->spec1.begin(), tracker->spec1.begin() + 4 * N);
                const double bins = std::max(largestMagnitude(reference.spec, 0, size_t(4 * N), 4), largestMagnitude(reference.spec, 1, size_t(4 * N), 4));
                const double powers = largestMagnitude(reference.spec, 2, size_t(4 * N), 4);
                // N - 3 is the last bin that step E fills, so its running total is the whole
                // power.
                const double total = reference.spec[size_t(4 * (N - 3) + 3)];
                for (int i = 0; i < 4 * N; ++i) {
                    const int part = i % 4;
                    const double scale = part < 2 ? bins : part == 2 ? powers : total;
                    ASSERT_NEAR(got[size_t(i)], reference.spec[size_t(i)], 1e-5 * scale + 1e-9)
                        << "spectrum entry " << i << " at " << n;
                }
                ASSERT_NEAR(tracker->dbs[tracker->histcnt], reference.levels[reference.index], 1e-3) << n;
                // Without a histogram tmp still holds the work spectrum, and peaks may be left
                // from an earlier hop.
                if (reference.histogramBuilt) {
                    ++histograms;
                    const double top = largestMagnitude(reference.tmp, 10, size_t(10 + reference.maxbin));
                    for (int b = 0; b < reference.maxbin; ++b) {
                        if (std::find(reference.unsure.begin(), reference.unsure.end(), b) != reference.unsure.end())
                            continue;
                        ASSERT_NEAR(tracker->spec2[size_t(10 + b)], reference.tmp[size_t(10 + b)], 2e-3 * top)
                            << "histogram bin " << b << " at " << n;
                    }
                    for (size_t k = 0; k < reference.peaks.size(); ++k) {
                        const auto& want = reference.peaks[k];
                        const auto& peak = tracker->peakarray[k];
                        ASSERT_NEAR(peak.pfreq, want.frequency, 1e-3) << "peak " << k << " at " << n;
                        ASSERT_NEAR(peak.ppow, want.power, 1e-4 * powers) << "peak " << k << " at " << n;
                    }
                }
            }
            // Keeps a tonal scene from passing merely because its hops returned early.
            EXPECT_GE(histograms, scene.histograms);
            sp_ptrack_destroy(&tracker);
        }
    }
}
