// The phase-locked vocoder against a plain evaluation of its frame equations: table reads with
// wrapping, windowed frames, phase carried from the previous output, locking over neighbour
// bins and the four-slot overlap-add, with transforms done as direct sums in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "kernels/modules/Mincer.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;

namespace {

constexpr int kFrame = 2048, kFrameHop = kFrame / 4;

// Direct transforms of N real points: bins 0 ... N/2, and back with the 1/N scale.
struct DirectTransform {
    // One cycle is tabulated and indexed by k * n modulo kFrame, so the direct sums need no
    // trigonometric calls.
    std::vector<double> cosine, sine;
    DirectTransform() : cosine(kFrame), sine(kFrame) {
        for (int i = 0; i < kFrame; ++i) {
            cosine[size_t(i)] = std::cos(2 * M_PI * i / kFrame);
            sine[size_t(i)] = std::sin(2 * M_PI * i / kFrame);
        }
    }
    std::vector<std::complex<double>> forward(const std::vector<double>& x) const {
        std::vector<std::complex<double>> bins(kFrame / 2 + 1);
        for (int k = 0; k <= kFrame / 2; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < kFrame; ++n) {
                const size_t at = size_t((int64_t(k) * n) % kFrame);
                re += x[size_t(n)] * cosine[at];
                im -= x[size_t(n)] * sine[at];
            }
            bins[size_t(k)] = {re, im};
        }
        return bins;
    }
    std::vector<double> inverse(const std::vector<std::complex<double>>& bins) const {
        std::vector<double> x(kFrame);
        for (int n = 0; n < kFrame; ++n) {
            // Bins 0 and N/2 have no mirror and count once; the Nyquist term alternates in sign
            // with n. The other bins are doubled to stand for the conjugate half that is not
            // stored.
            double sum = bins[0].real() + bins[kFrame / 2].real() * ((n % 2) ? -1 : 1);
            for (int k = 1; k < kFrame / 2; ++k) {
                const size_t at = size_t((int64_t(k) * n) % kFrame);
                sum += 2 * (bins[size_t(k)].real() * cosine[at] - bins[size_t(k)].imag() * sine[at]);
            }
            x[size_t(n)] = sum / kFrame;
        }
        return x;
    }
};

// Produces the reference output one sample at a time. It keeps only references to the sound and
// the transform, so both must outlive it.
struct Vocoder {
    const std::vector<float>& table;
    double rate;
    const DirectTransform& dft;
    std::vector<double> window = std::vector<double>(kFrame), frames = std::vector<double>(4 * kFrame, 0.0);
    std::vector<std::complex<double>> previous = std::vector<std::complex<double>>(kFrame / 2 + 1);
    int readAt[4] = {0, kFrame, 2 * kFrame, 3 * kFrame};
    // Starting at a full hop makes the first sample build a frame before anything is read.
    int count = kFrameHop, current = 0;

    Vocoder(const std::vector<float>& t, double sr, const DirectTransform& d) : table(t), rate(sr), dft(d) {
        for (int i = 0; i < kFrame; ++i) window[size_t(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / kFrame);
    }

    double read(int64_t p, float frac) const {
        const int64_t size = int64_t(table.size());
        p %= size;
        // A C++ remainder keeps the sign of the dividend: -236 in a table of 14700 becomes 14464.
        if (p < 0) p += size;
        return p + 1 < size ? table[size_t(p)] + frac * (table[size_t(p + 1)] - table[size_t(p)]) : table[size_t(p)];
    }

    void frame(float time, float pitch) {
        const int64_t size = int64_t(table.size());
        // The position snaps to a multiple of the hop: 0.37 s at 44100 is sample 16317, giving 31
        // * 512 = 15872. The loops then wrap it to 1 ... size, so time 0 becomes size, which
        // read() turns into index 0.
        int64_t spos = kFrameHop * int64_t(std::trunc(double(time) * rate / kFrameHop));
        while (spos > size) spos -= size;
        while (spos <= 0) spos += size;
        float pos = float(spos);
        std::vector<double> forwardFrame(kFrame), backFrame(kFrame);
        for (int i = 0; i < kFrame; ++i) {
            const float whole = std::trunc(pos), frac = pos - whole;
            forwardFrame[size_t(i)] = read(int64_t(whole), frac) * window[size_t(i)];
            // The back frame lies one output hop earlier, 512 * pitch table points. It reuses the
            // forward frac, which fits because the tested pitches give whole offsets of 512, 768
            // and 384.
            backFrame[size_t(i)] = read(int64_t(pos - float(kFrameHop) * pitch), frac) * window[size_t(i)];
            pos += pitch;
        }
        const auto backBins = dft.forward(backFrame);
        auto fwd = dft.forward(forwardFrame);
        std::vector<std::complex<double>> back(backBins.size());
        // Multiplies the previous output's unit phasor by the conjugate of the back bin, so the
        // phase is previous minus back and the magnitude stays that of the back bin. This loop
        // must finish first: the next one needs both neighbours and overwrites previous.
        for (size_t k = 0; k < back.size(); ++k) {
            const std::complex<double> unit = previous[k] / (std::abs(previous[k]) + 1e-20);
            // The back frame's phase relative to the previous output.
            back[k] = {backBins[k].real() * unit.real() + backBins[k].imag() * unit.imag(),
                       backBins[k].real() * unit.imag() - backBins[k].imag() * unit.real()};
        }
        for (size_t k = 0; k < back.size(); ++k) {
            // Neighbours are added as vectors, so a strong bin dominates the phase of the weaker
            // ones beside it.
            std::complex<double> reference = back[k];
            if (k == 0) reference = {back[0].real() + back[1].real(), 0};
            else if (k == back.size() - 1) reference = {back[k].real() + back[k - 1].real(), 0};
            else reference = back[k] + back[k - 1] + back[k + 1];
            // Keeps the division defined for a zero sum. In the first frame previous is all zero,
            // so reference becomes 1 and the frame passes with its own phases.
            reference += 1e-15;
            reference /= std::abs(reference);
            // The reference has length 1, so only the phase changes: forward minus back plus
            // previous.
            fwd[k] = previous[k] = fwd[k] * reference;
        }
        // Bin 0 and the Nyquist bin go into the inverse as real values only.
        fwd[0] = fwd[0].real();
        fwd[kFrame / 2] = fwd[kFrame / 2].real();
        const auto out = dft.inverse(fwd);
        // Each slot is rewritten four hops after its last frame, just when its 2048 samples have
        // been played.
        readAt[current] = current * kFrame;
        for (int i = 0; i < kFrame; ++i) frames[size_t(current * kFrame + i)] = window[size_t(i)] * out[size_t(i)];
        count = 0;
        current = (current + 1) % 4;
    }

    double sample(float time, float amplitude, float pitch) {
        // Time and pitch take effect only here, once every 512 samples.
        if (count == kFrameHop) frame(time, pitch);
        double sum = 0;
        for (int& at : readAt) sum += frames[size_t(std::min(at++, 4 * kFrame - 1))];
        ++count;
        // Two Hann windows at a quarter-frame hop make the overlaps sum to 1.5; 8 / 4 / 3 = 2/3
        // brings that back to 1.
        return amplitude * double(float(8.0 / 4.0 / 3.0)) * sum;
    }
};

struct VocoderScene {
    std::string name;
    std::function<std::vector<float>(int rate)> sound;
    // The position at sample n.
    std::function<float(int n, int rate)> time;
    float amplitude, pitch;
};

}  // namespace

TEST(MincerEquations, FramesFollowTheirEquationsSampleBySample) {
    const DirectTransform dft;
    auto tone = [](int rate) {
        auto a = testsupport::sine(size_t(rate) * 3 / 4, 440, rate, 0.4f);
        const auto b = testsupport::sine(a.size(), 1320, rate, 0.2f);
        for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        return a;
    };
    // In the noise scene at 44100 the table has 14700 points and the first position is 29 * 512 =
    // 14848, which wraps to 148. Its back read at 148 - 384 = -236 then wraps to 14464.
    const std::vector<VocoderScene> scenes = {
        {"played on at pitch 1", tone, [](int n, int rate) { return float(n) / float(rate); }, 1.0f, 1.0f},
        {"frozen, transposed up", tone, [](int, int) { return 0.37f; }, 0.8f, 1.5f},
        // Past the end it wraps; the back reads fall before the start and wrap to the end.
        {"noise past its end, transposed down",
         [](int rate) { return testsupport::noise(size_t(rate) / 3, 7, 0.5f); },
         [](int n, int rate) { return 0.34f + 0.5f * float(n) / float(rate); }, 1.0f, 0.75f},
    };
    for (int rate : {44100, 96000}) {
        for (const auto& scene : scenes) {
            SCOPED_TRACE(scene.name + " at " + std::to_string(rate));
            const auto sound = scene.sound(rate);
            testsupport::Context context(rate);
            sp_ftbl* table = nullptr;
            sp_ftbl_create(context.sp, &table, sound.size());
            std::copy(sound.begin(), sound.end(), table->tbl);
            sp_mincer* model = nullptr;
            sp_mincer_create(&model);
            sp_mincer_init(context.sp, model, table, kFrame);
            Vocoder reference(sound, rate, dft);
            double peak = 0, worst = 0;
            // Ten hops fill every slot at least twice, covering both slot reuse and the carried
            // phase.
            for (int n = 0; n < 10 * kFrameHop; ++n) {
                model->time = scene.time(n, rate);
                model->amp = scene.amplitude;
                model->pitch = scene.pitch;
                float got = 0;
                sp_mincer_compute(context.sp, model, nullptr, &got);
                const double want = reference.sample(model->time, scene.amplitude, scene.pitch);
                peak = std::max(peak, std::fabs(want));
                worst = std::max(worst, std::fabs(got - want));
            }
            // Rules out agreement on near silence, and gives the error limit its scale.
            EXPECT_GT(peak, 0.1);
            EXPECT_LE(worst, 1e-4 * peak);
            sp_mincer_destroy(&model);
            sp_ftbl_destroy(&table);
        }
    }
}
