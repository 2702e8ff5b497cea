// The flush-denormals scope: flushing inside, the caller's mode back after, also when the
// caller's mode changes between scopes (the scope writes the mode it last found before its read
// of the caller's arrives, and corrects it when they differ).
#include <gtest/gtest.h>

#include "platform/dsp/DenormalGuard.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

using platform::dsp::ScopedFlushDenormals;

namespace {

constexpr uint32_t kFlush = 0x8040;     // flush-to-zero, denormals-are-zero
constexpr uint32_t kControl = ~0x3fu;   // all but the sticky status flags
constexpr uint32_t kRoundDown = 0x2000;  // rounding toward minus infinity
constexpr uint32_t kRoundMask = 0x6000;

float subnormalProduct() {
    volatile float tiny = 1e-38f;
    return tiny * 1e-3f;
}

// Restores the test thread's mode whatever a test does.
class FlushMode : public ::testing::Test {
protected:
    void SetUp() override { saved_ = _mm_getcsr(); }
    void TearDown() override { _mm_setcsr(saved_); }

private:
    uint32_t saved_ = 0;
};

}  // namespace

TEST_F(FlushMode, FlushesInsideAndGivesTheCallersModeBack) {
    const uint32_t before = _mm_getcsr() & kControl;
    ASSERT_NE(before & kFlush, kFlush);
    for (int round = 0; round < 3; ++round) {
        {
            const ScopedFlushDenormals flush;
            EXPECT_TRUE(platform::dsp::flushingDenormals());
            EXPECT_EQ(_mm_getcsr() & kControl, before | kFlush);
            EXPECT_EQ(subnormalProduct(), 0.0f);
        }
        EXPECT_FALSE(platform::dsp::flushingDenormals());
        EXPECT_EQ(_mm_getcsr() & kControl, before);
        EXPECT_NE(subnormalProduct(), 0.0f);
    }
}

TEST_F(FlushMode, ACallerWhoseModeChangedBetweenScopesGetsItsNewModeInsideAndBack) {
    const uint32_t before = _mm_getcsr() & kControl;
    { const ScopedFlushDenormals flush; }  // the scope now expects `before`
    const uint32_t changed = (before & ~kRoundMask) | kRoundDown;
    _mm_setcsr(changed);
    {
        const ScopedFlushDenormals flush;
        EXPECT_EQ(_mm_getcsr() & kControl, changed | kFlush) << "the caller's rounding, flushing";
        EXPECT_EQ(subnormalProduct(), 0.0f);
    }
    EXPECT_EQ(_mm_getcsr() & kControl, changed);
    _mm_setcsr(before);
    {
        const ScopedFlushDenormals flush;  // expects `changed`, finds `before`
        EXPECT_EQ(_mm_getcsr() & kControl, before | kFlush);
    }
    EXPECT_EQ(_mm_getcsr() & kControl, before);
}

TEST_F(FlushMode, ACallerThatFlushesAlreadyKeepsItsModeAndItsFlags) {
    const uint32_t flushing = (_mm_getcsr() & kControl) | kFlush;
    _mm_setcsr(flushing);
    { const ScopedFlushDenormals flush; }  // learns the flushing mode
    _mm_setcsr(flushing | 0x20);            // the precision flag raised by the caller's work
    {
        const ScopedFlushDenormals flush;
        EXPECT_EQ(_mm_getcsr() & kControl, flushing);
    }
    EXPECT_EQ(_mm_getcsr(), flushing | 0x20);
    _mm_setcsr(flushing & ~kFlush);  // and back to not flushing: the stale guess is corrected
    {
        const ScopedFlushDenormals flush;
        EXPECT_EQ(_mm_getcsr() & kControl, flushing);
        EXPECT_EQ(subnormalProduct(), 0.0f);
    }
    EXPECT_EQ(_mm_getcsr() & kControl, flushing & ~kFlush);
}

TEST_F(FlushMode, ANestedScopeLeavesTheOuterOnesMode) {
    const uint32_t before = _mm_getcsr() & kControl;
    {
        const ScopedFlushDenormals outer;
        {
            const ScopedFlushDenormals inner;
            EXPECT_EQ(_mm_getcsr() & kControl, before | kFlush);
        }
        EXPECT_TRUE(platform::dsp::flushingDenormals());
        EXPECT_EQ(_mm_getcsr() & kControl, before | kFlush);
    }
    EXPECT_EQ(_mm_getcsr() & kControl, before);
}

#endif
