/*
 * Compares the vDSP-style vector routines, the real FFT and the Hann window with plain loops in
 * double precision. A table of cases runs each vector routine and its reference on the same fixed
 * noise and hands both results to one comparison. The FFT tests share a fixture that creates a
 * setup for up to 1024 points; they first split a real signal into even and odd samples with
 * vDSP_ctoz and then transform that split form in place. Separate tests cover empty input, ties,
 * NaN and sizes the setup cannot handle.
 */
#include "platform/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "platform/dsp/Constants.h"
#include "tests/testsupport/Signals.h"

using namespace platform;

namespace {

using platform::dsp::kPi;

// The assertions end only this helper, not the calling test, so the case table goes on to its next
// entry after a mismatch.
void expectNear(const std::vector<float>& got, const std::vector<double>& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

// Each closure sizes its own outputs; got and want must end up equally long, because expectNear
// compares the sizes first.
struct Case {
    std::string name;
    // Runs the routine and the plain reference; returns (routine output, reference output).
    std::function<void(std::vector<float>&, std::vector<double>&)> run;
};

}  // namespace

TEST(VectorOps, RoutinesMatchPlainReferenceOnNoise) {
    // 37 is no multiple of 4 or 8, so a routine working in groups of that size is left with a tail
    // to handle.
    const std::size_t n = 37;
    // 3 * n = 111 samples leave room for stride 3, whose last index is 3 * 36 = 108.
    const auto a = testsupport::noise(3 * n, 1, 1.0f);
    const auto b = testsupport::noise(3 * n, 2, 1.0f);
    const std::vector<Case> cases = {
        {"rmsqv stride 1",
         [&](auto& got, auto& want) {
             float c = 0;
             vDSP_rmsqv(a.data(), 1, &c, n);
             double s = 0;
             // Summed in double, so that the reference's own rounding stays far below the 1e-6
             // tolerance.
             for (std::size_t i = 0; i < n; ++i) s += double(a[i]) * a[i];
             got = {c};
             want = {std::sqrt(s / n)};
         }},
        {"rmsqv stride 3",
         [&](auto& got, auto& want) {
             float c = 0;
             vDSP_rmsqv(a.data(), 3, &c, n);
             double s = 0;
             for (std::size_t i = 0; i < n; ++i) s += double(a[3 * i]) * a[3 * i];
             got = {c};
             want = {std::sqrt(s / n)};
         }},
        {"maxvi stride 2",
         [&](auto& got, auto& want) {
             float c = 0;
             // 99 cannot be a correct answer, as the largest index is 2 * 36 = 72, so an index
             // left unwritten would show.
             vDSP_Length idx = 99;
             vDSP_maxvi(a.data(), 2, &c, &idx, n);
             std::size_t bi = 0;
             // The strict comparison keeps the first of equal maxima, as the routine does.
             for (std::size_t i = 1; i < n; ++i)
                 if (a[2 * i] > a[2 * bi]) bi = i;
             got = {c, float(idx)};
             // The index comes back in units of the array, not of the stride: the maximum at
             // element 5 is reported as 10.
             want = {a[2 * bi], double(2 * bi)};
         }},
        {"maxmgv",
         [&](auto& got, auto& want) {
             float c = 0;
             vDSP_maxmgv(a.data(), 1, &c, n);
             double m = 0;
             for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::abs(double(a[i])));
             got = {c};
             want = {m};
         }},
        {"vintb",
         [&](auto& got, auto& want) {
             const float s = 0.3f;
             got.assign(n, 0);
             vDSP_vintb(a.data(), 1, b.data(), 2, &s, got.data(), 1, n);
             want.clear();
             // Interpolates from a towards b. The routine's 0.3f and the 0.3 here differ by about
             // 1e-8, well within the tolerance.
             for (std::size_t i = 0; i < n; ++i) want.push_back(a[i] + 0.3 * (b[2 * i] - a[i]));
         }},
        {"desamp factor 3, two taps",
         [&](auto& got, auto& want) {
             const float f[2] = {0.5f, 0.5f};
             // (111 - 2) / 3 = 36 outputs; the last one reads a[105] and a[106], inside the noise.
             const std::size_t m = (3 * n - 2) / 3;
             got.assign(m, 0);
             vDSP_desamp(a.data(), 3, f, got.data(), m, 2);
             want.clear();
             for (std::size_t k = 0; k < m; ++k) want.push_back(0.5 * a[3 * k] + 0.5 * a[3 * k + 1]);
         }},
        {"vmul",
         [&](auto& got, auto& want) {
             got.assign(n, 0);
             vDSP_vmul(a.data(), 1, b.data(), 3, got.data(), 1, n);
             want.clear();
             for (std::size_t i = 0; i < n; ++i) want.push_back(double(a[i]) * b[3 * i]);
         }},
        {"vsmul",
         [&](auto& got, auto& want) {
             const float s = -1.75f;
             got.assign(n, 0);
             vDSP_vsmul(a.data(), 1, &s, got.data(), 1, n);
             want.clear();
             for (std::size_t i = 0; i < n; ++i) want.push_back(a[i] * -1.75);
         }},
        {"ctoz stride 2",
         [&](auto& got, auto& want) {
             std::vector<float> re(n), im(n);
             // The split form holds only pointers, so re and im must outlive it.
             DSPSplitComplex z{re.data(), im.data()};
             // The input stride counts floats, so 2 means adjacent complex pairs; 74 of the 111
             // samples are read.
             vDSP_ctoz(reinterpret_cast<const DSPComplex*>(a.data()), 2, &z, 1, n);
             got = re;
             // Real parts followed by imaginary parts, the same order in which want is filled.
             got.insert(got.end(), im.begin(), im.end());
             want.clear();
             for (std::size_t i = 0; i < n; ++i) want.push_back(a[2 * i]);
             for (std::size_t i = 0; i < n; ++i) want.push_back(a[2 * i + 1]);
         }},
        {"zvzsml",
         [&](auto& got, auto& want) {
             // Copied because the split form takes pointers to non-const floats, while a and b are
             // const.
             std::vector<float> ar(a.begin(), a.begin() + n), ai(b.begin(), b.begin() + n), cr(n), ci(n);
             float sr = 0.4f, si = -0.7f;
             DSPSplitComplex A{ar.data(), ai.data()}, S{&sr, &si}, C{cr.data(), ci.data()};
             vDSP_zvzsml(&A, 1, &S, &C, 1, n);
             got = cr;
             got.insert(got.end(), ci.begin(), ci.end());
             want.clear();
             std::vector<std::complex<double>> r;
             // Uses the float values 0.4f and -0.7f, so the reference multiplies by exactly the
             // scalar the routine was given.
             for (std::size_t i = 0; i < n; ++i) r.push_back(std::complex<double>(ar[i], ai[i]) * std::complex<double>(0.4f, -0.7f));
             for (auto& v : r) want.push_back(v.real());
             for (auto& v : r) want.push_back(v.imag());
         }},
        {"zvmags",
         [&](auto& got, auto& want) {
             std::vector<float> ar(a.begin(), a.begin() + n), ai(b.begin(), b.begin() + n);
             DSPSplitComplex A{ar.data(), ai.data()};
             got.assign(n, 0);
             vDSP_zvmags(&A, 1, got.data(), 1, n);
             want.clear();
             // The squared magnitude, without a square root: re * re + im * im.
             for (std::size_t i = 0; i < n; ++i) want.push_back(double(ar[i]) * ar[i] + double(ai[i]) * ai[i]);
         }},
    };
    for (const auto& c : cases) {
        std::vector<float> got;
        std::vector<double> want;
        c.run(got, want);
        expectNear(got, want, 1e-6, c.name);
    }
}

TEST(VectorOps, EmptyInputsGiveNeutralResults) {
    // Both outputs start at 5, which no neutral result equals, so an early return that wrote
    // nothing would fail.
    float c = 5;
    vDSP_Length i = 5;
    // With a count of 0 the null input must not be read.
    vDSP_rmsqv(nullptr, 1, &c, 0);
    EXPECT_EQ(c, 0.0f);
    vDSP_maxvi(nullptr, 1, &c, &i, 0);
    // The maximum over nothing is minus infinity, while the largest magnitude over nothing is 0,
    // since a magnitude cannot be lower.
    EXPECT_TRUE(std::isinf(c) && c < 0);
    EXPECT_EQ(i, 0u);
    vDSP_maxmgv(nullptr, 1, &c, 0);
    EXPECT_EQ(c, 0.0f);
}

TEST(VectorOps, MaxviIsSignedAndTakesFirstOfEqualMaxima) {
    const std::vector<float> x = {-3.0f, 0.5f, 0.5f, -0.1f};
    float c = 0;
    vDSP_Length i = 9;
    vDSP_maxvi(x.data(), 1, &c, &i, x.size());
    // -3 has the largest magnitude but loses in a signed comparison, and 0.5 appears at 1 and 2,
    // of which 1 must be reported. vDSP_maxmgv on the same data gives 3.
    EXPECT_EQ(c, 0.5f);
    EXPECT_EQ(i, 1u);
    vDSP_maxmgv(x.data(), 1, &c, x.size());
    EXPECT_EQ(c, 3.0f);
    // A NaN never wins, wherever it lies, and the lanes' tail counts too.
    std::vector<float> y(11, 0.25f);
    y[2] = NAN;
    // Index 9 of 11 lies after the last full group of four or eight, so this maximum is found only
    // if the tail is examined.
    y[9] = -0.75f;
    vDSP_maxmgv(y.data(), 1, &c, y.size());
    EXPECT_EQ(c, 0.75f);
    // Removes the tail's maximum, so the second run has to find -2 among the earlier elements,
    // past the NaN at index 2.
    y[9] = 0.0f;
    y[5] = -2.0f;
    vDSP_maxmgv(y.data(), 1, &c, y.size());
    EXPECT_EQ(c, 2.0f);
}

namespace {

class FFTTest : public ::testing::Test {
protected:
    // 10 is the base-2 logarithm of the largest size, 1024 points. A fatal failure here keeps the
    // test body from running with a null setup.
    void SetUp() override { setup = vDSP_create_fftsetup(10, kFFTRadix2); ASSERT_NE(setup, nullptr); }
    void TearDown() override { vDSP_destroy_fftsetup(setup); }
    FFTSetup setup = nullptr;
};

}  // namespace

TEST_F(FFTTest, CosineAtBin8HasOnlyThatBinAtTwiceHalfN) {
    const std::size_t n = 64, h = n / 2;
    std::vector<float> x(n);
    // Exactly 8 cycles in 64 samples, so no energy leaks into neighbouring bins.
    for (std::size_t i = 0; i < n; ++i) x[i] = float(std::cos(2 * kPi * 8 * i / n));
    std::vector<float> re(h), im(h);
    DSPSplitComplex z{re.data(), im.data()};
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &z, 1, h);
    vDSP_fft_zrip(setup, &z, 1, 6, kFFTDirection_Forward);
    // An amplitude of 1 gives n / 2 = 32 in a plain DFT, and this forward transform doubles it to
    // 64 = 2 * h. Slot 0 holds two packed real bins, both 0 for this input.
    for (std::size_t k = 0; k < h; ++k) {
        const double mag = std::hypot(re[k], im[k]);
        if (k == 8)
            EXPECT_NEAR(mag, 2.0 * h, 1e-3);
        else
            EXPECT_NEAR(mag, 0.0, 1e-3) << "bin " << k;
    }
}

TEST_F(FFTTest, ForwardPackingMatchesPlainDFTTimesTwo) {
    const std::size_t n = 128, h = n / 2;
    auto x = testsupport::noise(n, 7, 1.0f);
    std::vector<float> re(h), im(h);
    DSPSplitComplex z{re.data(), im.data()};
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &z, 1, h);
    vDSP_fft_zrip(setup, &z, 1, 7, kFFTDirection_Forward);
    // One bin of the definition, summed directly; the negative exponent matches the forward
    // direction.
    auto dft = [&](std::size_t k) {
        std::complex<double> s = 0;
        for (std::size_t i = 0; i < n; ++i) s += double(x[i]) * std::polar(1.0, -2 * kPi * double(k * i) / n);
        return s;
    };
    // For real input the bins 0 and n / 2 have no imaginary part, so the format packs both into
    // slot 0: bin 0 in re[0] and bin 64 in im[0]. The loop therefore starts at 1.
    EXPECT_NEAR(re[0], 2 * dft(0).real(), 1e-3);
    EXPECT_NEAR(im[0], 2 * dft(h).real(), 1e-3);
    for (std::size_t k = 1; k < h; ++k) {
        EXPECT_NEAR(re[k], 2 * dft(k).real(), 1e-3) << k;
        EXPECT_NEAR(im[k], 2 * dft(k).imag(), 1e-3) << k;
    }
}

TEST_F(FFTTest, InverseRoundTripScalesByTwoN) {
    // 2 points, where h is 1 and only the packed slot exists, then 8, then 1024, the most the
    // setup allows.
    for (vDSP_Length log2n : {1ul, 3ul, 10ul}) {
        const std::size_t n = std::size_t{1} << log2n, h = n / 2;
        auto x = testsupport::noise(n, unsigned(log2n), 1.0f);
        std::vector<float> re(h), im(h);
        DSPSplitComplex z{re.data(), im.data()};
        vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &z, 1, h);
        vDSP_fft_zrip(setup, &z, 1, log2n, kFFTDirection_Forward);
        vDSP_fft_zrip(setup, &z, 1, log2n, kFFTDirection_Inverse);
        for (std::size_t k = 0; k < h; ++k) {
            // The forward transform doubles and the inverse does not divide by n, so a round trip
            // multiplies by 2n: 2048 for 1024 points.
            ASSERT_NEAR(re[k] / (2.0 * n), x[2 * k], 1e-5) << n;
            ASSERT_NEAR(im[k] / (2.0 * n), x[2 * k + 1], 1e-5) << n;
        }
    }
}

TEST_F(FFTTest, SizeBeyondSetupLeavesDataAlone) {
    // 1024 pairs are what a 2048-point transform needs, so running one would stay in bounds. It
    // would put 2 x 2048 = 4096 into re[0], and the check would catch it.
    std::vector<float> re(1024, 1.0f), im(1024, 1.0f);
    DSPSplitComplex z{re.data(), im.data()};
    vDSP_fft_zrip(setup, &z, 1, 11, kFFTDirection_Forward);
    EXPECT_EQ(re[0], 1.0f);
    // 3 is the radix argument here; it names no supported radix, so no setup is created.
    EXPECT_EQ(vDSP_create_fftsetup(4, 3), nullptr);
}

TEST(VectorOps, HannWindows) {
    std::vector<float> w(4);
    vDSP_hann_window(w.data(), 4, vDSP_HANN_NORM);
    // The normalised window is the plain one times sqrt(8/3) = 1.633, which brings its mean square
    // to 1. These values are rounded to four digits, hence the wider tolerance.
    const std::vector<double> norm = {0, 0.8165, 1.633, 0.8165};
    expectNear(w, norm, 1e-4, "norm");
    vDSP_hann_window(w.data(), 4, vDSP_HANN_DENORM);
    expectNear(w, {0, 0.5, 1.0, 0.5}, 1e-6, "denorm");
    std::vector<float> big(100);
    vDSP_hann_window(big.data(), 100, 0);
    // The cosine divides by the length, not by the length minus one, so the window is periodic and
    // its last point is not 0.
    for (std::size_t i = 0; i < 100; ++i) ASSERT_NEAR(big[i], 0.5 * (1 - std::cos(2 * kPi * i / 100)), 1e-6);
}
