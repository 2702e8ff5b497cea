/*
 * Tests convolution with a loaded impulse response: its delay of one partition, replacing the
 * response between render calls, refusal of bad partition lengths and oversized responses, and
 * recovery from non-finite values. Most tests set the partition length, load the response with
 * setWavetable and only then build the KernelHarness that renders. Expected outputs are the input
 * delayed by one partition, convolved with the response and scaled by 0.05.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "kernels/signal/ConvolutionDSP.h"
#include "kernels/signal/PannerDSP.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::impulse;

namespace {

// One second of decaying noise at 44.1 kHz, peak about 1.
std::vector<float> roomResponse(size_t n = 44100) {
    auto ir = noiseBurst(n, 11, 1.0f);
    // exp(-6.9) is about 0.001, so the noise falls by 60 dB over its length, whatever n is.
    for (size_t i = 0; i < n; ++i) ir[i] *= float(std::exp(-6.9 * double(i) / double(n)));
    return ir;
}

}  // namespace

TEST(ConvolutionKernel, AUnitImpulseReturnsTheResponseOnePartitionLate) {
    const auto ir = roomResponse();
    for (int partition : {64, 2048, 0}) {  // 0: the kernel's default
        ConvolutionDSP kernel;
        if (partition) tyConvolutionSetPartitionLength(&kernel, partition);
        kernel.setWavetable(ir.data(), ir.size(), 0);
        KernelHarness h(kernel);
        const size_t latency = size_t(partition ? partition : 2048);
        EXPECT_EQ(kernel.partitionLength(), int(latency));
        // Leaves room for the delay, the whole response and 100 more frames, which show that
        // nothing follows the tail.
        const size_t n = ir.size() + latency + 100;
        const auto y = h.render({impulse(n)}, n);
        for (size_t i = 0; i < latency; ++i) ASSERT_EQ(y[0][i], 0.0f) << partition << " " << i;
        // Dividing by the output scale of 0.05 recovers the response itself, so the tolerance
        // applies to its own values.
        for (size_t i = 0; i < ir.size(); ++i) ASSERT_NEAR(y[0][latency + i] / 0.05, ir[i], 1e-5) << partition << " " << i;
        for (size_t i = latency + ir.size(); i < n; ++i) ASSERT_NEAR(y[0][i], 0.0f, 1e-6) << partition << " " << i;
        EXPECT_EQ(y[1], y[0]) << partition;
        EXPECT_EQ(h.allocations(), 0u) << partition;
    }
}

TEST(ConvolutionKernel, AResponseLoadedWhileRenderingIsBuiltOffTheRenderThread) {
    ConvolutionDSP kernel;
    tyConvolutionSetPartitionLength(&kernel, 64);
    const std::vector<float> first = {1.0f}, second = {0.0f, 0.0f, 0.5f};
    kernel.setWavetable(first.data(), first.size(), 0);
    KernelHarness h(kernel);
    const auto x = noiseBurst(4096, 2);
    const auto a = h.render({x}, x.size());
    for (size_t i = 64; i < x.size(); ++i) ASSERT_NEAR(a[0][i], x[i - 64] * 0.05f, 1e-6) << i;

    // Loaded from another thread while the renderer is between calls; it takes over at the next
    // call, with its state cleared, and the render thread neither allocates nor frees.
    std::thread loader([&] { kernel.setWavetable(second.data(), second.size(), 0); });
    loader.join();
    const auto b = h.render({x}, x.size());
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(b[0][i], 0.0f) << i;  // a fresh first partition
    for (size_t i = 64; i < 66; ++i) ASSERT_NEAR(b[0][i], 0.0f, 1e-6) << i;
    // The second response is a single 0.5 at index 2, so its first contribution comes after 64 + 2
    // frames.
    for (size_t i = 66; i < x.size(); ++i) ASSERT_NEAR(b[0][i], x[i - 66] * 0.5f * 0.05f, 1e-6) << i;
    EXPECT_EQ(h.allocations(), 0u);
    // The replaced engine is still held beside the current one, so the render thread never has to
    // free it.
    EXPECT_EQ(kernel.heldEngines(), 2u);
    // The new length needs another engine. As the first is dropped in this call, outside
    // rendering, the count stays at 2.
    tyConvolutionSetPartitionLength(&kernel, 128);  // the first engine leaves here
    EXPECT_EQ(kernel.heldEngines(), 2u);
    const auto c = h.render({impulse(400, 0)}, 400);
    EXPECT_NEAR(c[0][128 + 2], 0.025f, 1e-7);
}

TEST(ConvolutionKernel, WithoutAValidPartitionOrResponseItIsSilent) {
    const std::vector<float> ir = {1.0f, 0.5f};
    // Rejected lengths are those that are not positive or not a power of two. Here 0 really is
    // passed to the setter, whereas the first test skips the call for 0 and gets the default.
    for (int partition : {0, 3, 6, 1000, -64}) {
        ConvolutionDSP kernel;
        tyConvolutionSetPartitionLength(&kernel, partition);
        kernel.setWavetable(ir.data(), ir.size(), 0);
        // Capture starts before the harness is built because the messages are printed during its
        // construction, once for each of two channels.
        testing::internal::CaptureStderr();
        KernelHarness h(kernel);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "conv: invalid partition size.\nconv: invalid partition size.\n") << partition;
        const auto y = h.render({noiseBurst(3000, 3)}, 3000);
        for (float v : y[0]) ASSERT_EQ(v, 0.0f) << partition;
    }
    ConvolutionDSP none;
    testing::internal::CaptureStderr();
    KernelHarness h(none);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "uh oh.\nuh oh.\n");
    const auto y = h.render({noiseBurst(3000, 4)}, 3000);
    for (float v : y[1]) ASSERT_EQ(v, 0.0f);
}

TEST(ConvolutionKernel, ResponsesTooLongForThirtyTwoBitSizesAreRefusedWithAMessage) {
    platform::CapturingLogSink log;
    ConvolutionDSP kernel;
    const std::vector<float> ir = {1.0f};
    kernel.setWavetable(ir.data(), ir.size(), 0);
    // The length alone is refused: the values behind the pointer are never read.
    kernel.setWavetable(ir.data(), ConvolutionDSP::kMaximumImpulseResponse + 1, 0);
    kernel.setWavetable(ir.data(), size_t(1) << 40, 0);
    // One message for each refused call, and the response loaded earlier stays in place.
    EXPECT_EQ(log.count("samples do not fit 32-bit sizes"), 2u);
    EXPECT_EQ(kernel.impulseResponse(), ir);
}

TEST(ConvolutionKernel, NonFiniteValuesNeverStay) {
    // In the response they become 0; in the input they leave once the response has passed them.
    ConvolutionDSP kernel;
    tyConvolutionSetPartitionLength(&kernel, 64);
    std::vector<float> ir = {1.0f, NAN, 0.5f, INFINITY};
    kernel.setWavetable(ir.data(), ir.size(), 0);
    EXPECT_EQ(kernel.impulseResponse(), (std::vector<float>{1.0f, 0.0f, 0.5f, 0.0f}));
    KernelHarness h(kernel);
    auto x = noiseBurst(4096, 5);
    x[100] = NAN;
    const auto y = h.render({x}, x.size());
    // The NaN at 100 lies in input partition 64 to 127, which is heard at 128 to 191. The
    // four-sample response can spill only into 192 to 255, so output from 256 on has to be finite.
    for (size_t i = 64 * 4; i < y[0].size(); ++i) ASSERT_TRUE(std::isfinite(y[0][i])) << i;

    // Reset clears the state at the next call and keeps the response.
    ConvolutionDSP fresh;
    tyConvolutionSetPartitionLength(&fresh, 64);
    fresh.setWavetable(ir.data(), ir.size(), 0);
    KernelHarness f(fresh);
    const auto clean = noiseBurst(2000, 6);
    const auto expected = f.render({clean}, clean.size());
    kernel.reset();
    EXPECT_EQ(h.render({clean}, clean.size()), expected);
    EXPECT_EQ(h.allocations(), 0u);
}

TEST(ConvolutionKernelDeathTest, ThePartitionEntryRefusesOtherKernels) {
    PannerDSP other;
    // The assertion text names dsp itself, so a kernel of another type is stopped before its
    // memory is used as a convolution. The death test runs the call in a child process, which
    // keeps the abort out of this one.
    EXPECT_DEATH(tyConvolutionSetPartitionLength(&other, 64),
                 "Assertion failed: \\(dsp\\), function tyConvolutionSetPartitionLength, file ConvolutionDSP");
}
