/*
 * Renders impulses and noise through two feedback-loop kernels and checks decay time, echo
 * position, channel separation, live duration changes and resets. Tests that hold for both kernels
 * walk a table pairing a factory code with the duration setter of that kernel's class. A kernel is
 * created, given its parameters and then wrapped in a harness that renders it and counts
 * allocations. A duration set before the harness exists configures the start, while one set
 * afterwards exercises the hand-over to a running kernel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kernels/signal/CombFilterReverbDSP.h"
#include "kernels/signal/FlatFrequencyResponseReverbDSP.h"
#include "kernels/signal/PannerDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::impulse;

namespace {

// The two loop kernels, by code.
struct LoopKernel {
    const char* code;
    // Must belong to the same class as the code: each entry aborts the process when it gets a
    // kernel of another class.
    void (*setLoopDuration)(DSPBase*, float);
};
const LoopKernel kLoops[] = {{"comb", tyCombFilterReverbSetLoopDuration},
                             {"alps", tyFlatFrequencyResponseSetLoopDuration}};

std::unique_ptr<DSPBase> make(const char* code) { return std::unique_ptr<DSPBase>(DSPBase::create(code)); }

}  // namespace

TEST(LoopReverbKernels, DecayTimeIsTheReverbDuration) {
    for (const LoopKernel& loop : kLoops) {
        std::vector<double> measured;
        for (float duration : {0.5f, 1.0f, 2.0f}) {
            auto kernel = make(loop.code);
            kernel->setParameter(0, duration, true);
            loop.setLoopDuration(kernel.get(), 0.03f);
            KernelHarness h(*kernel);
            // Three seconds of output leave room for the longest decay under test, 2 s.
            const auto y = h.render({impulse(44100 * 3)}, 44100 * 3, 4096);
            measured.push_back(rt60(y[0], 44100, -5, -35));
            EXPECT_NEAR(measured.back(), duration, 0.1 * duration) << loop.code << " " << duration;
            EXPECT_EQ(y[1], y[0]) << loop.code;
        }
        EXPECT_LT(measured[0], measured[1]) << loop.code;
        EXPECT_LT(measured[1], measured[2]) << loop.code;
    }
}

TEST(LoopReverbKernels, EachChannelRunsItsOwnLoop) {
    // The comb's first echo is the input one loop later; each channel carries its own input.
    auto kernel = make("comb");
    kernel->setParameter(0, 1.0f, true);
    KernelHarness h(*kernel);
    const auto y = h.render({impulse(9000, 10), impulse(9000, 20)}, 9000);
    // The default loop is 0.1 s, 4410 frames at 44100 Hz, so the impulse at 10 returns at 4420 and
    // the one at 20 at 4430. The zeros at the swapped positions show that neither channel hears
    // the other.
    EXPECT_EQ(y[0][4420], 1.0f);
    EXPECT_EQ(y[1][4430], 1.0f);
    EXPECT_EQ(y[0][4430], 0.0f);
    EXPECT_EQ(y[1][4420], 0.0f);
}

TEST(LoopReverbKernels, ANewLoopDurationWhileRunningTakesOverAtTheNextCall) {
    for (const LoopKernel& loop : kLoops) {
        auto kernel = make(loop.code);
        kernel->setParameter(0, 0.0f, true);  // decay 0: a pure delay of the loop
        KernelHarness h(*kernel);
        h.generate(1024);
        loop.setLoopDuration(kernel.get(), 0.01f);  // built here, taken by the render thread
        std::vector<float> x(2000, 0.0f);
        x[5] = 1.0f;
        const auto y = h.render({x}, x.size());
        // 0.01 s is 441 frames, so the impulse at frame 5 returns at 446 with its full height,
        // already timed by the new loop.
        EXPECT_EQ(y[0][5 + 441], 1.0f) << loop.code;
        EXPECT_EQ(h.allocations(), 0u) << loop.code;
        // The replaced loops are freed here, at a later hand-over, never by the render thread.
        if (auto* comb = dynamic_cast<CombFilterReverbDSP*>(kernel.get())) {
            // A further duration adds new loops yet the count stays at 2, so that same call has to
            // free the replaced ones.
            EXPECT_EQ(comb->heldLoops(), 2u);
            loop.setLoopDuration(kernel.get(), 0.02f);
            EXPECT_EQ(comb->heldLoops(), 2u);
        }
    }
}

TEST(LoopReverbKernels, TooShortLoopsPassTheInputAndNonFiniteInputLeavesNoTrace) {
    for (const LoopKernel& loop : kLoops) {
        auto kernel = make(loop.code);
        kernel->setParameter(0, 1.0f, true);
        // A millionth of a second is about 0.044 frames, less than one sample of delay.
        loop.setLoopDuration(kernel.get(), 0.000001f);
        KernelHarness h(*kernel);
        const auto x = noiseBurst(1000, 1);
        EXPECT_EQ(h.render({x}, x.size())[0], x) << loop.code;

        auto reverb = make(loop.code);
        reverb->setParameter(0, 5.0f, true);
        KernelHarness r(*reverb);
        auto noisy = noiseBurst(44100, 2);
        noisy[300] = NAN;
        noisy[301] = INFINITY;
        const auto y = r.render({noisy}, noisy.size());
        // Finite once the sample has come back out of the 0.1 s loop and the call has ended.
        for (size_t i = 302 + 4410 + 512; i < y[0].size(); ++i) ASSERT_TRUE(std::isfinite(y[0][i])) << loop.code << " " << i;
    }
}

TEST(LoopReverbKernels, ResetClearsTheLoopsAtTheNextCall) {
    auto kernel = make("alps");
    kernel->setParameter(0, 2.0f, true);
    KernelHarness h(*kernel);
    const auto x = noiseBurst(6000, 3);
    const auto first = h.render({x}, x.size());
    kernel->reset();
    // Exact equality needs empty loops: with a 2 s decay, anything left from the first pass would
    // be added to the second.
    EXPECT_EQ(h.render({x}, x.size()), first);
    EXPECT_EQ(h.allocations(), 0u);
}

TEST(KernelEntriesDeathTest, EntriesOfOneKernelClassRefuseAnyOther) {
    PannerDSP other;
    EXPECT_DEATH(tyCombFilterReverbSetLoopDuration(&other, 0.1f),
                 "Assertion failed: \\(dsp\\), function tyCombFilterReverbSetLoopDuration, file CombFilterReverbDSP, line 69");
    EXPECT_DEATH(tyFlatFrequencyResponseSetLoopDuration(nullptr, 0.1f),
                 "Assertion failed: \\(dsp\\), function tyFlatFrequencyResponseSetLoopDuration, file "
                 "FlatFrequencyResponseReverbDSP, line 69");
    // A valid kernel of the sibling class is refused as well, so the check covers the concrete
    // type and not just null.
    CombFilterReverbDSP comb;
    EXPECT_DEATH(tyFlatFrequencyResponseSetLoopDuration(&comb, 0.1f), "FlatFrequencyResponseReverbDSP");
}
