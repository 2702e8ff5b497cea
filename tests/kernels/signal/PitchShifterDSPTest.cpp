#include <gtest/gtest.h>

#include <cmath>

#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;

namespace {

std::vector<float> pitchShift(const std::vector<float>& x, float shift, float W, float X) {
    std::vector<float> buffer(65536, 0.0f);
    const float q = float(std::pow(2.0, double(shift * 0.0833333f)));
    float d = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        const uint32_t w = uint32_t(n);
        buffer[w & 0xFFFF] = x[n];
        d = std::fmod(d + W + 1.0f - q, W);
        const int i = int(d);
        const float A = buffer[(w - uint32_t(i)) & 0xFFFF] * (float(i + 1) - d) +
                        buffer[(w - uint32_t(i) - 1) & 0xFFFF] * (d - float(i));
        const int j = int(W + d);
        const float B = buffer[(w - uint32_t(j)) & 0xFFFF] * (float(j + 1) - (W + d)) +
                        buffer[(w - uint32_t(j) - 1) & 0xFFFF] * ((W + d) - float(j));
        float c = d * (1.0f / X);
        if (!(c < 1.0f)) c = 1.0f;
        y[n] = A * c + (1.0f - c) * B;
    }
    return y;
}

}  // namespace

TEST(PitchShifter, MatchesTheEquations) {
    const float cases[][3] = {{0, 1000, 10}, {12, 1024, 512},     {-12, 1024, 512},
                              {7, 300, 0},   {-24, 10000, 10000}, {24, 64, 32}};
    for (const auto& c : cases)
        expectMatchesReference("pshf", {c[0], c[1], c[2]},
                               [&](const auto& x) { return pitchShift(x, c[0], c[1], c[2]); });
}

TEST(PitchShifter, MovesASineByTheSetSemitones) {
    // Each window wrap moves the read point by a whole window of input, which lands on the same
    // phase only when the window holds whole periods: 441 Hz has 100-sample periods at 44.1 kHz.
    // (Otherwise the wraps add a phase step per period and the tone is pulled by up to half the
    // wrap rate, |1 - ratio| x rate / window.)
    const double f = 441;
    const auto x = testsupport::sine(44100, f, 44100, 0.5f);
    for (float shift : {-12.0f, -5.0f, 3.0f, 7.0f, 12.0f}) {
        const auto y = render("pshf", {shift, 1000, 500}, x);
        const std::vector<float> settled(y.begin() + 4096, y.end());
        const double expected = f * std::pow(2.0, shift / 12.0);
        const double found = testsupport::dominantFrequency(settled, 44100, 100, 2000);
        EXPECT_NEAR(testsupport::cents(found, expected), 0.0, 5.0) << shift;
    }
}

TEST(PitchShifter, ShiftZeroDelaysTheInputByTheWindow) {
    const auto x = burstAndTail(1500, 4000);
    const auto y = render("pshf", {0, 1000, 10}, x);
    for (size_t n = 0; n < 1000; ++n) ASSERT_EQ(y[n], 0.0f) << n;
    for (size_t n = 1000; n < x.size(); ++n) ASSERT_EQ(y[n], x[n - 1000]) << n;
}

TEST(PitchShifter, AWindowOfZeroPassesTheInputWithoutDividingByIt) {
    const auto x = testsupport::noise(4096, 15);
    for (float crossfade : {0.0f, 512.0f}) EXPECT_EQ(render("pshf", {7, 0, crossfade}, x), x);
    // Windows past the buffer, negative ones and shifts that are not numbers stay finite.
    for (const std::vector<float>& p :
         {std::vector<float>{12, 1e9f, 10}, {-24, -300, 10}, {NAN, 1024, 512}, {5, NAN, 512}, {5, 2, 0}}) {
        const auto y = render("pshf", p, x);
        ASSERT_TRUE(testsupport::allFinite(y)) << p[0] << " " << p[1];
        EXPECT_LT(testsupport::peak(y), 4.0) << p[0] << " " << p[1];
    }
}
