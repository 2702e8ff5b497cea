/*
 * Compares the reverb kernel with sp_jcrev run directly on the same noise, then checks that it
 * recovers from a NaN and that reset makes it equal to a new kernel. KernelHarness drives the
 * kernel and counts allocations, which have to stay at 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/signal/ChowningReverbDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;

TEST(ChowningReverbKernel, RunsOneReverbPerChannel) {
    ChowningReverbDSP kernel;
    EXPECT_EQ(kernel.parameters[0], nullptr);
    KernelHarness h(kernel);
    const auto left = noiseBurst(10000, 1), right = noiseBurst(10000, 2);
    const auto y = h.render({left, right}, left.size());

    sp_context* sp;
    sp_create(&sp);
    // A new sp_jcrev for each channel starts from empty delay lines, so state shared between the
    // kernel's channels would break the exact match.
    for (int ch = 0; ch < 2; ++ch) {
        sp_jcrev* p;
        sp_jcrev_create(&p);
        sp_jcrev_init(sp, p);
        const auto& x = ch == 0 ? left : right;
        for (size_t i = 0; i < x.size(); ++i) {
            float out;
            sp_jcrev_compute(sp, p, &x[i], &out);
            ASSERT_EQ(y[size_t(ch)][i], out) << ch << " " << i;
        }
        sp_jcrev_destroy(&p);
    }
    sp_destroy(&sp);
    EXPECT_EQ(h.allocations(), 0u);
}

TEST(ChowningReverbKernel, NonFiniteInputLeavesNoTraceAndResetStartsAfresh) {
    ChowningReverbDSP kernel;
    KernelHarness h(kernel);
    auto x = noiseBurst(20000, 3);
    x[700] = NAN;
    const auto y = h.render({x}, x.size());
    for (size_t i = 701 + 512; i < y[0].size(); ++i) ASSERT_TRUE(std::isfinite(y[0][i])) << i;
    // Finite output alone could be silence; this shows that the reverb still sounds after the NaN.
    EXPECT_GT(testsupport::rms(y[0].data() + 10000, 5000), 1e-3);

    ChowningReverbDSP fresh;
    KernelHarness f(fresh);
    const auto clean = noiseBurst(5000, 4);
    const auto expected = f.render({clean}, clean.size());
    kernel.reset();
    EXPECT_EQ(h.render({clean}, clean.size()), expected);
    EXPECT_EQ(h.allocations(), 0u);
}
