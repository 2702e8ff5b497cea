/*
 * Checks the reverb's delay lengths and buffer sizes, its start-up, its handling of extreme
 * settings, and its output against an independent evaluation of the same equations. Zita drives
 * the real module through its parameter slots, while ZitaReference keeps whole signal histories
 * and looks samples up by time, so it cannot share a ring-buffer mistake with the module. Settings
 * are written after initialisation and before a run, because initialisation puts the defaults
 * back.
 */
#include "kernels/modules/ZitaReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// Owns a reverb and its context. The destructor body runs before the members are destroyed, so the
// context still exists while the reverb is released.
struct Zita {
    explicit Zita(int sr) : c(sr) {
        sp_zitarev_create(&z);
        sp_zitarev_init(c.sp, z);
    }
    ~Zita() { sp_zitarev_destroy(&z); }
    void set(int slot, float v) { *z->args[slot] = v; }
    void run(const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& ol, std::vector<float>& orr) {
        ol.resize(l.size());
        orr.resize(l.size());
        for (size_t i = 0; i < l.size(); ++i) sp_zitarev_compute(c.sp, z, &l[i], &r[i], &ol[i], &orr[i]);
    }
    Context c;
    sp_zitarev* z = nullptr;
};

// The reverb's equations evaluated over whole signal histories, without ring buffers or masks.
struct ZitaReference {
    // One of the eight feedback lines: its total delay and the allpass share of it in seconds, the
    // input channel with its sign, the form of the allpass, and the matrix row that feeds it.
    struct Line {
        float seconds, apSeconds;
        int input;
        float sign;
        bool plus;
        int row;
    };
    const Line lines[8] = {{0.219991f, 0.019123f, 1, -1, true, 7},  {0.256891f, 0.027333f, 1, -1, true, 1},
                           {0.192303f, 0.029291f, 1, 1, true, 3},   {0.210389f, 0.024421f, 1, 1, true, 5},
                           {0.125f, 0.013458f, 0, -1, false, 4},    {0.127837f, 0.031604f, 0, -1, false, 6},
                           {0.174713f, 0.022904f, 0, 1, false, 2},  {0.153129f, 0.020346f, 0, 1, false, 0}};
    // The rows are mutually orthogonal with a squared length of 8. Together with the factor
    // 0.353553, or 1 / sqrt(8), applied below, the mixing neither adds nor removes energy, and
    // only the decay filters do. A changed sign would break that balance.
    const float matrix[8][8] = {{1, 1, 1, 1, 1, 1, 1, 1},     {1, 1, -1, -1, -1, -1, 1, 1},
                                {-1, 1, -1, 1, -1, 1, -1, 1}, {1, -1, 1, -1, -1, 1, -1, 1},
                                {1, -1, -1, 1, 1, -1, -1, 1}, {-1, -1, -1, -1, 1, 1, 1, 1},
                                {-1, -1, 1, 1, -1, -1, 1, 1}, {-1, 1, 1, -1, 1, -1, -1, 1}};
    // Numbered like the module's args: predelay in ms, crossover, low and mid decay times, damping
    // frequency, two pairs of equaliser frequency and dB, mix, and level in dB.
    float p[11];  // slots

    void run(float fs, const std::vector<float> in[2], std::vector<float> out[2]) {
        const size_t n = in[0].size();
        const float kPiF = float(kPi);
        auto at = [](const std::vector<float>& v, long k) { return k < 0 ? 0.0f : v[size_t(k)]; };
        std::vector<float> rows[8], mainHist[8], wHist[8];
        for (auto& v : rows) v.assign(n, 0);
        for (auto& v : mainHist) v.assign(n, 0);
        for (auto& v : wHist) v.assign(n, 0);
        float lowpass[8] = {}, decay[8] = {}, eq[2][2][3] = {};
        float G = 0, M = 0;
        int D[8], A[8];
        for (int i = 0; i < 8; ++i) {
            // Rounds to the nearest sample: 44100 * 0.219991 is about 9701.6 and gives 9702.
            D[i] = int(std::floor(fs * lines[i].seconds + 0.5f));
            A[i] = int(std::floor(fs * lines[i].apSeconds + 0.5f));
        }
        out[0].assign(n, 0);
        out[1].assign(n, 0);
        for (long t = 0; t < long(n); ++t) {
            // Level and mix start at 0 and approach their settings by a thousandth of the gap per
            // sample, about 63 percent after 1000 samples.
            G = 0.999f * G + 0.001f * std::pow(10.0f, p[10] / 20.0f);
            M = 0.999f * M + 0.001f * p[9];
            // Truncated, not rounded like the line delays.
            const long P = long(fs * 0.001f * p[0]);
            const float x[2] = {0.3f * at(in[0], t - P), 0.3f * at(in[1], t - P)};
            const float tn = std::tan(kPiF * p[1] / fs), K = 1.0f / tn, b = 1.0f / (K + 1.0f), a = (K - 1.0f) / (K + 1.0f);
            const float c = std::cos(2 * kPiF * p[4] / fs);
            float o[8];
            for (int i = 0; i < 8; ++i) {
                // The matrix rows for time t are computed further down, so the feedback can only
                // use earlier samples.
                const float xr = at(rows[lines[i].row], t - 1), xr2 = at(rows[lines[i].row], t - 2);
                lowpass[i] = a * lowpass[i] + b * (xr + xr2);
                // 6.90776 is ln(1000), so the gain over one pass falls by 60 dB per decay time: a
                // line of D = fs with a decay time of 2 s gets about 0.032.
                const float e = float(D[i]) * -6.90776f / fs;
                const float gm = std::exp(e / p[3]), gl = std::exp(e / p[2]);
                const float u = 1.0f - c * (gm * gm), v = 1.0f - gm * gm;
                // Rounding can push the difference just below zero, and the square root would then
                // give NaN.
                const float r = std::sqrt(std::max((u * u) / (v * v) - 1.0f, 0.0f));
                // The root that gives the one-pole filter a gain of gm at the damping frequency.
                // With the gm applied next, a pass there is scaled by gm * gm, which halves the
                // decay time.
                const float pole = u / v - r;
                // The low-pass has unit gain at 0 Hz, where the bracket becomes gl / gm and the
                // whole pass is scaled by gl. Far above the crossover it fades out and gm remains.
                decay[i] = pole * decay[i] + gm * (1.0f - pole) * (xr + (gl / gm - 1.0f) * lowpass[i]);
                // The tiny constant keeps the decaying signal out of the denormal range.
                mainHist[i][size_t(t)] = decay[i] * 0.353553f + 1e-20f;
                // The allpass supplies the other A samples of the loop, so the main line holds
                // only the difference: 9702 - 843 = 8859 for the first line at 44.1 kHz.
                const float m = at(mainHist[i], t - (D[i] - A[i]));
                const float q = at(wHist[i], t - A[i]);  // the allpass read of the previous sample
                const float feed = lines[i].sign * x[lines[i].input];
                const float w = lines[i].plus ? m + 0.6f * q + feed : m - 0.6f * q + feed;
                wHist[i][size_t(t)] = w;
                // The term in w passes the input through in the same sample, which is why the
                // first wet sound appears right after the predelay. The two forms mirror each
                // other's signs, and a mixed pair would no longer be an allpass.
                o[i] = lines[i].plus ? q - 0.6f * w : q + 0.6f * w;
            }
            for (int r = 0; r < 8; ++r) {
                float s = 0;
                for (int i = 0; i < 8; ++i) s += matrix[r][i] * o[i];
                rows[r][size_t(t)] = s;
            }
            const float wet[2] = {0.37f * (rows[5][size_t(t)] + rows[6][size_t(t)]),
                                  0.37f * (rows[5][size_t(t)] - rows[6][size_t(t)])};
            for (int ch = 0; ch < 2; ++ch) {
                float y = wet[ch];
                for (int s = 0; s < 2; ++s) {
                    const float f = p[5 + 2 * s], k = std::pow(10.0f, p[6 + 2 * s] / 20.0f);
                    const float w0 = 2 * kPiF * f / (fs * std::sqrt(std::max(k, 0.0f)));
                    const float al = (1.0f - w0) / (1.0f + w0), be = -std::cos(2 * kPiF * f / fs) * (1.0f + al);
                    float* h = eq[s][ch];
                    h[0] = y - (be * h[1] + al * h[2]);
                    const float A2 = h[2] + be * h[1] + al * h[0];
                    // h[0] and A2 form a second-order allpass. At 0 dB, k is 1 and y becomes A2,
                    // which leaves the level flat; at the band's centre A2 is -y, so the level
                    // there is scaled by k.
                    y = 0.5f * ((A2 + y) + k * (A2 - y));
                    h[2] = h[1];
                    h[1] = h[0];
                }
                // The mix weights the dry input against the wet signal, and the level then scales
                // both.
                out[ch][size_t(t)] = G * ((1.0f - M) * in[ch][size_t(t)] + M * y);
            }
        }
    }
};

}  // namespace

TEST(ZitaReverbModule, DelaysAndBuffersAtTheStandardRates) {
    struct Case {
        int sr;
        int main[8];
        int allpass[8];
    };
    const Case cases[] = {
        {44100, {9702, 11329, 8481, 9278, 5513, 5638, 7705, 6753}, {843, 1205, 1292, 1077, 593, 1394, 1010, 897}},
        {48000, {10560, 12331, 9231, 10099, 6000, 6136, 8386, 7350}, {918, 1312, 1406, 1172, 646, 1517, 1099, 977}},
    };
    // Shared by both rates, since the sizes do not differ between 44.1 and 48 kHz.
    const size_t mainBuffers[8] = {32768, 32768, 16384, 32768, 16384, 16384, 16384, 16384};
    const size_t allpassBuffers[8] = {2048, 4096, 4096, 4096, 2048, 4096, 4096, 2048};
    for (const Case& c : cases) {
        Zita z(c.sr);
        for (int n = 0; n < 8; ++n) {
            EXPECT_EQ(sp_zitarev_main_delay(z.z, n), c.main[n]) << c.sr << " line " << n + 1;
            EXPECT_EQ(sp_zitarev_allpass_delay(z.z, n), c.allpass[n]) << c.sr << " line " << n + 1;
            EXPECT_EQ(sp_zitarev_main_buffer(z.z, n), mainBuffers[n]) << c.sr << " line " << n + 1;
            EXPECT_EQ(sp_zitarev_allpass_buffer(z.z, n), allpassBuffers[n]) << c.sr << " line " << n + 1;
        }
        EXPECT_EQ(sp_zitarev_predelay_buffer(z.z), 8192u);
    }
}

TEST(ZitaReverbModule, HighRatesGetBuffersThatHoldEveryDelay) {
    // Where a table buffer is too short for the rate, a delay taken modulo it would be another delay.
    for (int sr : {88200, 96000, 192000}) {
        Zita z(sr);
        for (int n = 0; n < 8; ++n) {
            // Only the main delay less its allpass part is read from this buffer, as in
            // ZitaReference.
            EXPECT_GT(sp_zitarev_main_buffer(z.z, n),
                      size_t(sp_zitarev_main_delay(z.z, n) - sp_zitarev_allpass_delay(z.z, n)))
                << sr << " line " << n + 1;
            EXPECT_GE(sp_zitarev_allpass_buffer(z.z, n), size_t(sp_zitarev_allpass_delay(z.z, n))) << sr;
        }
        EXPECT_GT(sp_zitarev_predelay_buffer(z.z), size_t(sr / 10)) << sr;
    }
    // A 100 ms predelay at 96 kHz: the first wet sample arrives 9600 samples after the impulse.
    Zita z(96000);
    std::vector<float> in(12000, 0.0f), zero(12000, 0.0f), l, r;
    in[0] = 1.0f;
    z.set(kZitaPredelay, 100);
    z.run(in, zero, l, r);
    // Starts at 1 because the dry impulse itself leaves at sample 0.
    for (size_t i = 1; i < 9600; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    EXPECT_NE(l[9600], 0.0f);
}

TEST(ZitaReverbModule, MatchesItsEquationsOverTheFeedbackNetwork) {
    // At 8 kHz the lines are 1000 to 2055 samples long, so 12,000 samples pass the matrix many times.
    struct Case {
        float slots[11];
    };
    const Case cases[] = {
        {{60, 200, 3, 2, 3000, 315, 0, 1500, 0, 1, 0}},
        {{25, 450, 1.5f, 4, 2500, 800, 6, 1200, -4, 0.6f, -3}},
    };
    for (const Case& c : cases) {
        Zita z(8000);
        ZitaReference ref;
        for (int s = 0; s < 11; ++s) {
            z.set(s, c.slots[s]);
            ref.p[s] = c.slots[s];
        }
        std::vector<float> in[2] = {noiseBurst(12000, 1), noiseBurst(12000, 2)};
        // The noise stops after 3000 samples, so the remaining 9000 compare the decay alone.
        for (size_t i = 3000; i < 12000; ++i) in[0][i] = in[1][i] = 0.0f;
        std::vector<float> out[2], expected[2];
        z.run(in[0], in[1], out[0], out[1]);
        ref.run(8000, in, expected);
        double peakOut = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < 12000; ++i) {
                ASSERT_NEAR(out[ch][i], expected[ch][i], 1e-5) << ch << " " << i;
                peakOut = std::max(peakOut, double(std::fabs(out[ch][i])));
            }
        double tail = 0;
        for (size_t i = 9000; i < 12000; ++i) tail = std::max(tail, double(std::fabs(out[0][i])));
        // Shows that the late samples are well above the 1e-5 tolerance, so their match means
        // something.
        EXPECT_GT(tail, 1e-3) << "the reverberant tail is too weak to compare";
    }
}

TEST(ZitaReverbModule, StartsSilentAndPassesTheDryInputAtMixZero) {
    Zita z(44100);
    const std::vector<float> loud(30000, 1.0f);
    std::vector<float> l, r;
    z.run(loud, loud, l, r);
    // With a target gain of 1, the fade reaches about 0.00996 at the tenth sample, just under the
    // limit.
    for (size_t i = 0; i < 10; ++i) EXPECT_LT(std::fabs(l[i]), 0.01f) << i;  // the gain fades in

    Zita dry(44100);
    dry.set(kZitaMix, 0);
    const auto x = noiseBurst(30000, 7);
    dry.run(x, x, l, r);
    // By now the remaining error of the smoothed mix and level is about 2e-9 of the step.
    for (size_t i = 20000; i < x.size(); ++i) {
        ASSERT_NEAR(l[i], x[i], 1e-3) << i;
        ASSERT_NEAR(r[i], x[i], 1e-3) << i;
    }
}

TEST(ZitaReverbModule, ThePredelayIsTheFirstWetSample) {
    // Nothing reaches the wet output before the delayed input enters the allpasses.
    for (float predelay : {10.0f, 60.0f, 100.0f}) {
        Zita z(44100);
        z.set(kZitaPredelay, predelay);
        std::vector<float> in(6000, 0.0f), zero(6000, 0.0f), l, r;
        in[0] = 1.0f;
        z.run(in, zero, l, r);
        const size_t delay = size_t(44100.0f * 0.001f * predelay);
        // 44.1 * 100 has to survive float rounding and truncation as 4410, not 4409.
        if (predelay == 100.0f) {
            EXPECT_EQ(delay, 4410u);
        }
        for (size_t i = 1; i < delay; ++i) ASSERT_EQ(l[i], 0.0f) << predelay << " " << i;
        EXPECT_NE(l[delay], 0.0f) << predelay;
        // The right output sounds too, although only the left input is fed: the wet channels are
        // the sum and the difference of two matrix rows, and here just one of those rows is
        // non-zero.
        EXPECT_NE(r[delay], 0.0f) << predelay;
    }
}

TEST(ZitaReverbModule, ParametersOutsideTheirUsefulRangesKeepTheOutputFinite) {
    // Damping above Nyquist is taken as Nyquist; a crossover of 0, decay times of 0 or below and an
    // equaliser at 0 Hz would otherwise divide by zero or put poles on the unit circle.
    struct Case {
        int slot;
        float value;
    };
    const Case cases[] = {{kZitaDampingFrequency, 47040}, {kZitaCrossoverFrequency, 0}, {kZitaCrossoverFrequency, 30000},
                          {kZitaMidDecayTime, 0},         {kZitaLowDecayTime, 0},       {kZitaMidDecayTime, -2},
                          {kZitaEqualizer1Frequency, 0},  {kZitaEqualizer2Frequency, -5}, {kZitaPredelay, -20},
                          {kZitaPredelay, 1e9f}};
    const auto x = noiseBurst(40000, 3);
    for (const Case& c : cases) {
        Zita z(44100);
        // One slot is changed at a time and the others keep their defaults, so a failure points to
        // a single parameter.
        z.set(c.slot, c.value);
        std::vector<float> l, r;
        z.run(x, x, l, r);
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << c.slot << " " << c.value << " " << i;
            // Catches an output that grows without having overflowed yet, which the finiteness
            // check would let pass.
            ASSERT_LT(std::fabs(l[i]), 10.0f) << c.slot << " " << c.value << " " << i;
        }
    }
    Zita above(44100), nyquist(44100);
    above.set(kZitaDampingFrequency, 47040);
    nyquist.set(kZitaDampingFrequency, 22050);
    std::vector<float> a1, a2, n1, n2;
    above.run(x, x, a1, a2);
    nyquist.run(x, x, n1, n2);
    // Compared exactly: a clamped setting has to take the same path as the limit itself.
    EXPECT_EQ(a1, n1);
}

TEST(ZitaReverbModule, AReinitialisationAtTheSameRateStartsAfreshInTheSameMemory) {
    Zita z(44100);
    const auto x = noiseBurst(8000, 4);
    std::vector<float> first, firstR, second, secondR;
    z.run(x, x, first, firstR);
    float* slot = z.z->args[0];
    sp_zitarev_init(z.c.sp, z.z);
    // The parameter's address must not change, so a pointer taken earlier still reaches it.
    EXPECT_EQ(z.z->args[0], slot);
    EXPECT_EQ(*z.z->in_delay, 60.0f);
    z.run(x, x, second, secondR);
    // Exact equality means that no delay line or filter state from the first run is left over.
    EXPECT_EQ(first, second);
}
