/*
 * Checks a partitioned convolver against a direct sum in double precision. The tests wrap a table
 * and a convolver in Conv, feed noise through it one sample at a time and compare the output with
 * silence, with the direct sum shifted by one partition, or with an earlier run. The convolver
 * keeps its signal history between runs, so a test that compares two runs clears or initialises it
 * again in between.
 */
#include "kernels/modules/Convolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/testsupport/kernels/modules/TestSignals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// Owns the table and the convolver and keeps the status of initialisation in result: 1 for
// success, 0 for a refusal. After a refusal run() may still be called and yields zeros. The
// Context is held by reference and has to outlive the Conv.
struct Conv {
    Conv(Context& c, const std::vector<float>& ir, float partition) : c(c) {
        sp_ftbl_create(c.sp, &table, ir.size());
        std::copy(ir.begin(), ir.end(), table->tbl);
        sp_conv_create(&p);
        result = sp_conv_init(c.sp, p, table, partition);
    }
    ~Conv() {
        sp_conv_destroy(&p);
        sp_ftbl_destroy(&table);
    }
    std::vector<float> run(const std::vector<float>& x) {
        std::vector<float> y(x.size());
        for (size_t i = 0; i < x.size(); ++i) sp_conv_compute(c.sp, p, &x[i], &y[i]);
        return y;
    }
    Context& c;
    sp_ftbl* table = nullptr;
    sp_conv* p = nullptr;
    int result = 0;
};

// Gives y[n] as the sum of h[k] * x[n - k], cut to the length of x; k stops at n because input
// before sample 0 counts as zero. With x = {1, 2} and h = {1, 0.5}, y[0] = 1 and y[1] = 1 * 2 +
// 0.5 * 1 = 2.5.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k) y[n] += double(h[k]) * x[n - k];
    return y;
}

}  // namespace

TEST(ConvolutionModule, PartitionLengthsMustBePowersOfTwoAboveThree) {
    Context c;
    const std::vector<float> ir = {1.0f, 0.5f};
    for (float length : {0.0f, 3.0f, 6.0f, 1000.0f, -8.0f, 1e12f, NAN}) {
        // The message is printed while the constructor runs, so the capture has to start before
        // conv is built.
        testing::internal::CaptureStderr();
        Conv conv(c, ir, length);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "conv: invalid partition size.\n") << length;
        EXPECT_EQ(conv.result, 0) << length;
        const auto y = conv.run(noiseBurst(100, 1));
        EXPECT_EQ(y, std::vector<float>(100, 0.0f)) << length;
    }
    // A fraction alone is no reason for refusal: 4.4 is accepted, while 6 above is a whole number
    // but no power of two.
    for (float length : {4.0f, 8.0f, 4096.0f, 4.4f}) {
        testing::internal::CaptureStderr();
        Conv conv(c, ir, length);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << length;
        EXPECT_EQ(conv.result, 1) << length;
    }
    testing::internal::CaptureStderr();
    Conv empty(c, {}, 64.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "uh oh.\n");
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.run(noiseBurst(200, 2)), std::vector<float>(200, 0.0f));
}

TEST(ConvolutionModule, OutputIsTheLinearConvolutionOnePartitionLate) {
    Context c;
    // 5,000 samples in partitions of 2,048: three, the last one padded with zeros.
    const auto ir = noiseBurst(5000, 3, 1.0f);
    Conv conv(c, ir, 2048.0f);
    EXPECT_EQ(conv.p->nPartitions, 3);
    EXPECT_EQ(conv.p->partSize, 2048);
    EXPECT_EQ(conv.p->auxData.size, 8u * 2048 * (1 + 1) * (1 + 3));
    const auto x = noiseBurst(16000, 4, 0.5f);
    const auto y = conv.run(x);
    for (size_t i = 0; i < 2048; ++i) ASSERT_EQ(y[i], 0.0f) << i;  // the first partition is silence
    const auto expected = direct(x, ir);
    double peak = 0;
    for (double v : expected) peak = std::max(peak, std::fabs(v));
    // The tolerance follows the largest expected value because float rounding errors grow with the
    // signal level. The last 2,048 expected values have no output to compare with.
    for (size_t i = 2048; i < y.size(); ++i) ASSERT_NEAR(y[i], expected[i - 2048], 1e-4 * peak) << i;

    // A single sample of 1.0 passes the input, delayed by the partition.
    for (float partition : {4.0f, 64.0f, 2048.0f}) {
        Conv unit(c, {1.0f}, partition);
        const auto z = unit.run(x);
        const size_t P = size_t(partition);
        for (size_t i = 0; i < z.size(); ++i) ASSERT_NEAR(z[i], i >= P ? x[i - P] : 0.0f, 1e-6) << partition << " " << i;
    }
}

TEST(ConvolutionModule, ClearingKeepsTheResponseAndForgetsTheSignal) {
    Context c;
    const auto ir = noiseBurst(300, 5, 1.0f);
    Conv conv(c, ir, 64.0f);
    const auto x = noiseBurst(2000, 6);
    const auto first = conv.run(x);
    sp_conv_clear(conv.p);
    EXPECT_EQ(conv.run(x), first);
    // A failed re-initialisation frees the earlier work buffer and computes silence.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sp_conv_init(c.sp, conv.p, conv.table, 5.0f), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(conv.p->auxData.ptr, nullptr);
    EXPECT_EQ(conv.run(x), std::vector<float>(x.size(), 0.0f));
    EXPECT_EQ(sp_conv_init(c.sp, conv.p, conv.table, 64.0f), 1);
    EXPECT_EQ(conv.run(x), first);
}
