/*
 * Checks the forward and inverse real transforms and the complex transform against closed forms
 * and a plain DFT, then the tables behind them. The transforms work in place on a float buffer, so
 * tests that need the input later keep a copy. The fixture prepares tables of order 11, enough for
 * 2,048 points; the table tests initialise their own record to try other orders.
 */
#include "kernels/modules/FFT.h"
#include "tests/testsupport/kernels/modules/TestSignals.h"

#include <gtest/gtest.h>

#include <complex>

using namespace tessaly;
using namespace testsupport;

namespace {

class ModuleFFT : public ::testing::Test {
protected:
    void SetUp() override { sp_fft_init(&fft, 11); }
    void TearDown() override { sp_fft_destroy(&fft); }
    sp_fft fft;
};

// Bin k by the definition, with a negative exponent and no scaling, summed in double so that its
// own error stays far below the test tolerances.
std::complex<double> dft(const std::vector<float>& x, std::size_t k) {
    std::complex<double> s = 0;
    const double n = double(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) s += double(x[i]) * std::polar(1.0, -2 * kPi * double(k * i) / n);
    return s;
}

}  // namespace

TEST_F(ModuleFFT, SmallTransformsGiveTheClosedForms) {
    const float a = 0.5f, b = -1.25f, c = 2.0f, d = 0.75f;
    std::vector<float> two = {a, b};
    sp_fftr(&fft, two.data(), 2);
    EXPECT_FLOAT_EQ(two[0], a + b);
    EXPECT_FLOAT_EQ(two[1], a - b);
    sp_ifftr(&fft, two.data(), 2);
    EXPECT_FLOAT_EQ(two[0], a);
    EXPECT_FLOAT_EQ(two[1], b);
    // The inverse carries the whole scale of 1/n, here 1/2, and the forward transform carries
    // none.
    std::vector<float> half = {a, b};
    sp_ifftr(&fft, half.data(), 2);
    EXPECT_FLOAT_EQ(half[0], (a + b) / 2);
    EXPECT_FLOAT_EQ(half[1], (a - b) / 2);

    std::vector<float> four = {a, b, c, d};
    sp_fftr(&fft, four.data(), 4);
    // Packed layout: slot 0 holds bin 0 and slot 1 holds the bin at half the sample rate, both
    // purely real, so two slots suffice. Bin 1 follows as a real and imaginary pair, (a - c) + i(d
    // - b), which is -1.5 + 2i with these values.
    const float want[] = {a + b + c + d, a - b + c - d, a - c, d - b};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(four[i], want[i], 1e-6) << i;

    std::vector<float> one = {3.0f};
    sp_fftr(&fft, one.data(), 1);
    EXPECT_EQ(one[0], 3.0f);

    std::vector<float> impulse(32, 0.0f);
    impulse[0] = 1.0f;
    sp_fftr(&fft, impulse.data(), 32);
    for (float v : {impulse[0], impulse[1]}) EXPECT_NEAR(v, 1.0f, 1e-6);
    // The two real bins were checked above, so the pairs start at k = 1. An impulse at sample 0
    // has the value 1 + 0i in every bin.
    for (int k = 1; k < 16; ++k) {
        EXPECT_NEAR(impulse[2 * k], 1.0f, 1e-6);
        EXPECT_NEAR(impulse[2 * k + 1], 0.0f, 1e-6);
    }
}

TEST_F(ModuleFFT, RealTransformMatchesThePlainDFTInThePackedLayout) {
    const auto x = noiseBurst(256, 3);
    auto buf = x;
    sp_fftr(&fft, buf.data(), 256);
    EXPECT_NEAR(buf[0], dft(x, 0).real(), 1e-4);
    // Bin 128 is half of 256 and sits in slot 1, where the imaginary part of bin 0 would otherwise
    // be.
    EXPECT_NEAR(buf[1], dft(x, 128).real(), 1e-4);
    for (std::size_t k = 1; k < 128; ++k) {
        const auto want = dft(x, k);
        ASSERT_NEAR(buf[2 * k], want.real(), 1e-4) << k;
        ASSERT_NEAR(buf[2 * k + 1], want.imag(), 1e-4) << k;
    }
}

TEST_F(ModuleFFT, InverseUndoesForwardAtEveryOrder) {
    for (int m = 1; m <= 11; ++m) {
        const std::size_t n = std::size_t{1} << m;
        const auto x = noiseBurst(n, unsigned(m));
        auto buf = x;
        sp_fftr(&fft, buf.data(), int(n));
        sp_ifftr(&fft, buf.data(), int(n));
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(buf[i], x[i], 1e-5) << m;
    }
}

TEST_F(ModuleFFT, ComplexTransformIsNaturalOrderAndUnscaled) {
    // n counts complex points, so the buffer holds 2 * n floats with real and imaginary parts in
    // turn.
    const std::size_t n = 64;
    const auto x = noiseBurst(2 * n, 9);
    auto buf = x;
    sp_fft_cpx(&fft, buf.data(), int(n));
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> s = 0;
        for (std::size_t i = 0; i < n; ++i)
            s += std::complex<double>(x[2 * i], x[2 * i + 1]) * std::polar(1.0, -2 * kPi * double(k * i) / double(n));
        ASSERT_NEAR(buf[2 * k], s.real(), 1e-4) << k;
        ASSERT_NEAR(buf[2 * k + 1], s.imag(), 1e-4) << k;
    }
}

TEST(ModuleFFTTables, SizesFollowTheOrder) {
    sp_fft fft;
    sp_fft_init(&fft, 15);
    // A quarter of a cosine period with both ends included: 2^15 / 4 + 1 = 8193 entries, and 2^4 /
    // 4 + 1 = 5 for order 4 below.
    EXPECT_EQ(fft.cosineTable.size(), 8193u);
    EXPECT_EQ(fft.cosineTable[0], 1.0f);
    EXPECT_EQ(fft.cosineTable[8192], 0.0f);
    EXPECT_NEAR(fft.cosineTable[4096], std::cos(kPi / 4), 1e-6);
    EXPECT_EQ(fft.bitReverseReal.size(), 1u << 6);   // order 14
    EXPECT_EQ(fft.bitReverseComplex.size(), 1u << 6);  // order 15
    // Re-initialising a record releases the previous tables.
    sp_fft_init(&fft, 4);
    EXPECT_EQ(fft.cosineTable.size(), 5u);
    sp_fft_destroy(&fft);

    int16_t table[8];
    fftBRInit(8, table);  // r = 3
    // Entry i is i with its three bits reversed: 3 is 011, which becomes 110, or 6.
    const int16_t want[] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], want[i]);
    fftBRInit(3, table);
    EXPECT_EQ(table[0], 0);
}

TEST(ModuleFFTTables, TransformsBeyondTheInitialisedOrderLeaveDataAlone) {
    sp_fft fft;
    sp_fft_init(&fft, 4);
    std::vector<float> buf(64, 1.0f);
    // Order 4 covers 16 points, so 64 real and 32 complex points are both too many, and the buffer
    // of ones must come back unchanged.
    sp_fftr(&fft, buf.data(), 64);
    sp_fft_cpx(&fft, buf.data(), 32);
    for (float v : buf) ASSERT_EQ(v, 1.0f);
    sp_fft_destroy(&fft);
}
