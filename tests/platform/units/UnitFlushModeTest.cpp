// A unit rendered through its own render block (no engine owns it) flushes denormals itself for
// the call and gives the caller's floating-point mode back, whatever that mode is at each call.
#include <gtest/gtest.h>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/DenormalGuard.h"
#include "platform/units/AudioUnit.h"
#include "tests/testsupport/platform/units/Busses.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

using namespace platform;

namespace {

// Records what the processor's floating-point mode is while the unit renders, so a test can
// compare it with the mode before and after the call.
class ModeUnit : public testsupport::BussedUnit {
public:
    ModeUnit()
        : BussedUnit({kAudioUnitType_Generator, fourCharCode("mode"), fourCharCode("Test"), 0, 0},
                     *AVAudioFormat::standard(48000, 2), /*withInput=*/false) {}
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock*) noexcept -> OSStatus {
            // The low six bits of this register are sticky exception flags that ordinary
            // arithmetic sets; masking them leaves the mode itself to compare.
            mode = _mm_getcsr() & ~0x3fu;
            // 1e-38 is already below the smallest normal float, about 1.18e-38, and the product is
            // near 1e-41. Without flushing it would be a tiny non-zero number. Volatile makes the
            // multiplication happen at run time, under the mode being tested.
            volatile float tiny = 1e-38f;
            product = tiny * 1e-3f;
            ChannelView(out).clear(frames);
            return noErr;
        };
    }
    uint32_t mode = 0;
    // Starts away from 0, so a render that never ran cannot look like a flushed product.
    float product = 1;
};

}  // namespace

TEST(UnitFlushMode, AUnitNoEngineOwnsSetsTheModeForEachCallAndRestoresIt) {
    constexpr uint32_t kFlush = 0x8040, kRoundMask = 0x6000;
    const uint32_t callerMode = _mm_getcsr();
    auto unit = std::make_shared<ModeUnit>();
    unit->allocateRenderResources();
    auto output = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 256);
    output->setFrameLength(64);
    AURenderBlock render = unit->renderBlock();
    const uint32_t base = callerMode & ~0x3fu;
    // The rounding bits change, repeat and change back, so a mode remembered from an earlier call
    // would be restored wrongly on the second or fourth round.
    for (uint32_t rounding : {0x0000u, 0x4000u, 0x4000u, 0x0000u}) {
        const uint32_t mode = (base & ~kRoundMask) | rounding;
        _mm_setcsr(mode);
        AudioTimeStamp ts;
        ts.mSampleTime = 0;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(render(&flags, &ts, 64, 0, output->mutableAudioBufferList(), nullptr), noErr);
        // The caller's rounding has to survive while the flush bits are added to it.
        EXPECT_EQ(unit->mode, mode | kFlush) << std::hex << rounding;
        EXPECT_EQ(unit->product, 0.0f);
        EXPECT_EQ(_mm_getcsr() & ~0x3fu, mode) << "the caller's mode is back";
        EXPECT_FALSE(dsp::flushingDenormals());
    }
    // Inside a caller's own scope the unit leaves the mode alone.
    {
        const dsp::ScopedFlushDenormals outer;
        const uint32_t inside = _mm_getcsr() & ~0x3fu;
        AudioTimeStamp ts;
        ts.mSampleTime = 64;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        ASSERT_EQ(unit->render(nullptr, &ts, 64, 0, output->mutableAudioBufferList(), nullptr), noErr);
        EXPECT_EQ(unit->mode, inside);
        EXPECT_EQ(_mm_getcsr() & ~0x3fu, inside);
    }
    // The loop replaced this thread's mode, so it is put back for whatever runs next.
    _mm_setcsr(callerMode);
    unit->deallocateRenderResources();
}
#endif
