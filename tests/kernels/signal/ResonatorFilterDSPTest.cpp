/*
 * Holds the first-order, resonant, formant and plucked-string filter kernels to reference loops
 * written out here, then tests what the formulas promise. Each reference derives its coefficients
 * from the sample rate and settings and runs one channel from zero state. The later tests measure
 * gains and ringing frequencies, some of them against closed-form values, and finish with settings
 * at which the plain equations divide by zero or grow without limit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;
using testsupport::kPi;

namespace {

struct ToneCoefficients {
    float c1, c2;
};
// Solves for the one-pole filter whose power is halved at hp. c2 is the smaller root of c^2 - 2bc
// + 1 = 0, so it stays below 1 and the pole is stable. At 1,000 Hz and 44.1 kHz, b is 1.0101, c2
// about 0.867 and c1 about 0.133.
ToneCoefficients toneCoefficients(float hp, int sr) {
    const float tpidsr = float(2 * kPi / double(sr));
    const float b = float(2.0 - std::cos(double(hp * tpidsr)));
    const float c2 = float(double(b) - std::sqrt(double(b * b) - 1.0));
    return {1.0f - c2, c2};
}

// Runs the lowpass, or with complement set the highpass that shares its pole. The lowpass keeps
// its last output as state; the highpass keeps output minus input, which puts a zero at DC.
std::vector<float> tone(const std::vector<float>& x, int sr, float hp, bool complement) {
    const auto [c1, c2] = toneCoefficients(hp, sr);
    float state = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        if (complement) {
            y[n] = c2 * (state + x[n]);
            state = y[n] - x[n];
        } else {
            y[n] = std::fma(c1, x[n], c2 * state);
            state = y[n];
        }
    }
    return y;
}

std::vector<float> dcblock(const std::vector<float>& x) {
    float x1 = 0, y1 = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        // The difference x[n] - x1 cancels a constant, and the pole at 0.99 brings the rest of the
        // band back to about unity.
        y[n] = std::fma(0.99f, y1, x[n] - x1);
        y1 = y[n];
        x1 = x[n];
    }
    return y;
}

// A two-pole resonator without gain normalisation, so a narrow band can ring far above the input
// level. c3 is the squared pole radius: a bandwidth of 50 Hz at 44.1 kHz gives 0.9929, a radius of
// 0.9964.
std::vector<float> reson(const std::vector<float>& x, int sr, float f, float bw) {
    const float tpidsr = float(2 * kPi / double(sr));
    const float cosf = float(std::cos(double(f * tpidsr)));
    const float c3 = float(std::exp(-double(tpidsr) * double(std::fabs(bw))));
    const float c2 = (4.0f * c3 * cosf) / (c3 + 1.0f);
    float y1 = 0, y2 = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        y[n] = std::fma(-c3, y2, std::fma(c2, y1, 1.0f * x[n]));
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

// The recursion runs on the unscaled v, and d scales just the output; feeding the scaled value
// back would move the poles. For 500 Hz and q = 50 at 44.1 kHz, alpha is 14.04, d 7.02 and a0
// 0.00507.
std::vector<float> mode(const std::vector<float>& x, int sr, float f, float q) {
    const float srf = float(sr);
    const float alpha = srf / float(double(f) * 2 * kPi);
    const float alpha2 = alpha * alpha, d = alpha * 0.5f, e = d / q;
    const float a0 = 1.0f / (alpha2 + e);
    const float a1 = float((1.0 - 2.0 * double(alpha2)) * double(a0));
    const float a2 = (alpha2 - e) * a0;
    float x1 = 0, y1 = 0, y2 = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        // The input enters through x1, the previous sample, which is why the response starts one
        // sample late.
        const float v = std::fma(-a2, y2, std::fma(-a1, y1, a0 * x1));
        y[n] = d * v;
        x1 = x[n];
        y2 = y1;
        y1 = v;
    }
    return y;
}

// Subtracts a resonator with the attack's radius from one with the decay's, both tuned to f. Their
// first outputs are equal, so the response starts at 0, swells as the fast one dies away and then
// follows the slow one.
std::vector<float> fofilt(const std::vector<float>& x, int sr, float f, float atk, float dec) {
    const float tpidsr = float(2 * kPi / double(sr));
    const float ang = f * tpidsr;
    const float fsc = float(std::sin(double(ang)) - 3.0);
    const float srf = float(sr);
    // The radius shrinks the ringing by a factor of 10^fsc, close to 1/1,000 at low frequencies,
    // in dec seconds. For 1,000 Hz and 0.04 s at 44.1 kHz it is 0.9963; an attack of 0.007 s gives
    // 0.9789.
    const float r1 = float(std::pow(10.0, double(fsc / (dec * srf))));
    const float r2 = float(std::pow(10.0, double(fsc / (atk * srf))));
    const double c = std::cos(double(ang));
    float n1 = 0, p1 = 0, n2 = 0, p2 = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        const float w1 = float(double(x[n]) + 2.0 * double(r1) * c * double(n1) - double(r1 * r1 * p1));
        const float y1 = w1 - p1;
        p1 = n1, n1 = w1;
        const float w2 = float(double(x[n]) + 2.0 * double(r2) * c * double(n2) - double(r2 * r2 * p2));
        const float y2 = w2 - p2;
        p2 = n2, n2 = w2;
        y[n] = y1 - y2;
    }
    return y;
}

// A feedback comb with a two-point average and a first-order allpass in its loop. The line holds
// 1/20 s, which is the period of the 20 Hz floor: at 44.1 kHz the longest delay is 2,205 samples
// and n is 2,204, still inside the line.
std::vector<float> streson(const std::vector<float>& x, int sr, float freq, float feedback) {
    const int size = sr / 20;
    std::vector<float> line(size_t(size), 0.0f);
    const float f = freq < 20 ? 20.0f : freq;
    const float delay = float(sr) / f;
    const int n = int(double(delay) - 0.5);
    // The average in the loop delays by half a sample, so the allpass has to supply what n + 0.5
    // leaves. At 440 Hz and 44.1 kHz the period is 100.227: n = 99, frac = 0.727 and coef = 0.158.
    const float frac = float(double(delay) - (n + 0.5));
    const float coef = float((1.0 - double(frac)) / (1.0 + double(frac)));
    float lpState = 0, apState = 0;
    int w = 0;
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Adding size before subtracting n keeps the index from going negative; one subtraction is
        // then enough to wrap it.
        int r = w + size - n;
        if (r >= size) r -= size;
        const float s = line[size_t(r)] + x[i];
        const float lp = (lpState + s) * 0.5f;
        y[i] = std::fma(lp, coef, apState);
        // The allpass state needs the output just computed, so it follows y[i].
        apState = std::fma(-y[i], coef, lp);
        line[size_t(w)] = feedback * y[i];
        if (++w >= size) w = 0;
        lpState = s;
    }
    return y;
}

// The strongest frequency of the kernel's response to an impulse.
double ringingFrequency(const char* code, const std::vector<float>& parameters, size_t frames = 16384) {
    const auto y = render(code, parameters, testsupport::impulse(frames, 0, 0.01f));
    return testsupport::dominantFrequency(y, 44100);
}

}  // namespace

TEST(ResonatorFilters, MatchTheDifferenceEquations) {
    for (int sr : {44100, 48000}) {
        for (float hp : {12.0f, 1000.0f, 15000.0f}) {
            expectMatchesReference(
                "tone", {hp}, [&](const auto& x) { return tone(x, sr, hp, false); }, sr);
            expectMatchesReference(
                "aton", {hp}, [&](const auto& x) { return tone(x, sr, hp, true); }, sr);
        }
        expectMatchesReference(
            "dcbk", {}, [](const auto& x) { return dcblock(x); }, sr);
        // The negative bandwidth exercises the magnitude in the radius formula, and 10,000 Hz at a
        // 100 Hz centre a heavily damped pair of poles.
        const std::pair<float, float> resonances[] = {{4000, 1000}, {300, 50}, {12000, -500}, {100, 10000}};
        for (auto [f, bw] : resonances)
            expectMatchesReference(
                "resn", {f, bw}, [&](const auto& x) { return reson(x, sr, f, bw); }, sr);
        const std::pair<float, float> modes[] = {{500, 50}, {2000, 5}, {100, 100}, {12, 1}};
        for (auto [f, q] : modes)
            expectMatchesReference(
                "modf", {f, q}, [&](const auto& x) { return mode(x, sr, f, q); }, sr);
        const float formants[][3] = {{1000, 0.007f, 0.04f}, {300, 0.02f, 0.1f}, {5000, 0.001f, 0.005f}};
        for (const auto& c : formants)
            expectMatchesReference(
                "fofi", {c[0], c[1], c[2]}, [&](const auto& x) { return fofilt(x, sr, c[0], c[1], c[2]); }, sr);
        // The 12 Hz string falls below the 20 Hz floor and so uses the longest delay.
        const std::pair<float, float> strings[] = {{100, 0.95f}, {440, 0.8f}, {12, 0.5f}, {3000, 0.99f}};
        for (auto [f, g] : strings)
            expectMatchesReference(
                "stre", {f, g}, [&](const auto& x) { return streson(x, sr, f, g); }, sr);
    }
}

TEST(ResonatorFilters, ToneFiltersAreThreeDecibelsDownAtTheHalfPowerPoint) {
    for (float hp : {200.0f, 1000.0f, 5000.0f}) {
        EXPECT_NEAR(sineGainDb("tone", {hp}, hp), -3.01, 0.05) << hp;
        const auto [c1, c2] = toneCoefficients(hp, 44100);
        EXPECT_NEAR(c1 + c2, 1.0f, 1e-7f);
        // The complement shares the pole, so it is not power-complementary: c2 (1 - 1/z) / (1 - c2/z),
        // close to -3 dB at low half-power points and lower towards the top.
        for (double hz : {hp / 8.0, double(hp), 2.0 * hp}) {
            // Squared magnitude on the unit circle: |1 - 1/z|^2 is 2 - 2 cos w, and the
            // denominator is 1 - 2 c2 cos w + c2^2.
            const double w = 2 * kPi * hz / 44100;
            const double complement = 10 * std::log10(double(c2) * c2 * (2 - 2 * std::cos(w)) /
                                                      (1 - 2 * double(c2) * std::cos(w) + double(c2) * c2));
            EXPECT_NEAR(sineGainDb("aton", {hp}, hz), complement, 0.15) << hp << " at " << hz;
        }
        EXPECT_LT(sineGainDb("aton", {hp}, hp / 8), -15.0) << hp;
    }
    const std::vector<float> dc(44100, 0.5f);
    EXPECT_NEAR(render("tone", {1000}, dc).back(), 0.5f, 1e-5);
    EXPECT_NEAR(render("aton", {1000}, dc).back(), 0.0f, 1e-5);
}

TEST(ResonatorFilters, TheDCBlockRemovesAConstantAndPassesTheBand) {
    const std::vector<float> dc(4096, 0.5f);
    const auto y = render("dcbk", {}, dc);
    // From the second sample on the input difference is 0, so the output shrinks by exactly the
    // pole's factor. After 4,095 steps about 1.3e-18 of the step remains.
    for (size_t n = 1; n < 200; ++n) ASSERT_NEAR(y[n], y[n - 1] * 0.99f, 1e-7) << n;
    EXPECT_LT(std::fabs(y.back()), 0.5 * 1e-15);
    EXPECT_NEAR(sineGainDb("dcbk", {}, 1000), 0.0, 0.05);
    EXPECT_LT(sineGainDb("dcbk", {}, 5), -15.0);
}

TEST(ResonatorFilters, TheSlowDCBlockRemovesAConstantAndKeepsTheBass) {
    const std::vector<float> dc(44100, 0.5f);
    EXPECT_LT(std::fabs(render("dcbs", {}, dc).back()), 1e-3);
    EXPECT_NEAR(sineGainDb("dcbs", {}, 40), 0.0, 0.2);
    // Eight seconds of signal are needed for 0.5 Hz to complete four cycles.
    EXPECT_LT(sineGainDb("dcbs", {}, 0.5, 44100, 8 * 44100), -15.0);
}

TEST(ResonatorFilters, ResonatorsRingAtTheirFrequency) {
    for (float f : {200.0f, 1000.0f, 4000.0f}) {
        EXPECT_NEAR(testsupport::cents(ringingFrequency("resn", {f, 20}), f), 0.0, 10.0) << f;
        // The modal resonator's frequency is warped towards half the rate: its poles sit at
        // cos(theta) = 1 - 1 / (2 alpha^2), alpha = sr / (2 pi f).
        const double alpha = 44100 / (2 * kPi * f);
        // For 4,000 Hz this gives about 4,056 Hz, 24 cents sharp, so comparing with f itself would
        // fail the 10-cent limit.
        const double warped = std::acos(1 - 1 / (2 * alpha * alpha)) * 44100 / (2 * kPi);
        EXPECT_NEAR(testsupport::cents(ringingFrequency("modf", {f, 100}), warped), 0.0, 10.0) << f;
        EXPECT_NEAR(testsupport::cents(ringingFrequency("fofi", {f, 0.02f, 0.2f}), f), 0.0, 10.0) << f;
    }
    // The string rings at its fundamental: the allpass tunes the fraction of a sample.
    for (float f : {110.0f, 220.0f, 441.3f}) {
        const auto y = render("stre", {f, 0.99f}, testsupport::impulse(32768, 0, 0.1f));
        // The search stops at 1.5 f, below the second partial at 2 f, so a stronger overtone
        // cannot be taken for the fundamental.
        EXPECT_NEAR(testsupport::cents(testsupport::dominantFrequency(y, 44100, 50, 1.5 * f), f), 0.0, 5.0) << f;
    }
}

TEST(ResonatorFilters, EdgeSettingsBehaveAsTheirParametersSay) {
    const auto x = burstAndTail();
    // A negative bandwidth acts as its magnitude.
    EXPECT_EQ(render("resn", {2000, -500}, x), render("resn", {2000, 500}, x));
    // The modal resonator answers one sample late, first with d x a0, d = sr / (4 pi f).
    const auto y = render("modf", {500, 50}, testsupport::impulse(16, 0, 1.0f));
    EXPECT_EQ(y[0], 0.0f);
    const float alpha = 44100.0f / float(500.0 * 2 * kPi);
    const float a0 = 1.0f / (alpha * alpha + alpha * 0.5f / 50.0f);
    EXPECT_FLOAT_EQ(y[1], alpha * 0.5f * a0);
    // All three formant parameters at exactly -1: both radii 0, nothing comes out.
    for (float v : render("fofi", {-1, -1, -1}, x)) ASSERT_EQ(v, 0.0f);
    // Every fundamental below 20 Hz is 20 Hz.
    EXPECT_EQ(render("stre", {12, 0.9f}, x), render("stre", {20, 0.9f}, x));
}

TEST(ResonatorFilters, SettingsAtTheEndsOfTheRangesStayFiniteAndStable) {
    const auto x = testsupport::noise(44100 * 3, 8, 0.5f);
    struct Case {
        const char* code;
        std::vector<float> parameters;
        // The limits are loose by design of each case: a resonator with no bandwidth may build up
        // a large but finite level, while the others are held far lower.
        double highestPeak;
    };
    const Case cases[] = {
        {"resn", {4000, 0}, 1e7},     // no bandwidth: the poles stay just inside the circle
        {"modf", {500, 0}, 100},      // a quality factor of 0 divides by zero
        {"modf", {20000, 100}, 100},  // above rate / pi the poles leave the circle
        {"modf", {14000, 50}, 100},
        {"fofi", {1000, -0.05f, 0.04f}, 100},  // a negative time would be a radius above 1
        {"stre", {10000, 1}, 1000},            // unit feedback integrates DC for ever
        {"stre", {30000, 0.9f}, 100},          // above half the rate the allpass turns unstable
    };
    for (const auto& c : cases) {
        const auto y = render(c.code, c.parameters, x);
        ASSERT_TRUE(testsupport::allFinite(y)) << c.code << " " << c.parameters[0];
        EXPECT_LT(testsupport::peak(y), c.highestPeak) << c.code << " " << c.parameters[0];
        // Compares the last second with the second one, leaving the first for the onset. Steady
        // ringing keeps the two similar, whereas exponential growth breaks the factor of 4; the
        // small constant covers outputs that are almost silent.
        const double tail = testsupport::rms(y.data() + y.size() - 44100, 44100);
        const double head = testsupport::rms(y.data() + 44100, 44100);
        EXPECT_LT(tail, 4 * head + 1e-6) << c.code << " " << c.parameters[0] << ": grows";
    }
    // Unit feedback on a constant input: bounded instead of rising by one input per loop.
    const std::vector<float> dc(44100 * 3, 0.1f);
    EXPECT_LT(testsupport::peak(render("stre", {100, 1}, dc)), 200.0);
}
