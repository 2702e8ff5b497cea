// Rendering straight into a reader's buffers: what a chain delivers, units that pull twice or
// point their buffers elsewhere, fan-out next to in-place nodes, manual host times, no allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/testsupport/AllocationCounter.h"
#include "platform/audio/ChannelView.h"
#include "platform/dsp/DenormalGuard.h"
#include "platform/engine/Engine.h"
#include "platform/units/Status.h"
#include "tests/testsupport/platform/engine/Formats.h"
#include "tests/testsupport/platform/units/Busses.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace platform;

namespace {

using testsupport::stereo;

// Frame i of channel c at sample time t: distinct everywhere, exact in float.
float ramp(uint32_t c, int64_t t) { return float(c) * 1000.0f + float(t % 997); }

std::shared_ptr<AVAudioSourceNode> rampSource(const AVAudioFormat& format = stereo()) {
    return std::make_shared<AVAudioSourceNode>(format, [](bool*, const AudioTimeStamp* ts, AVAudioFrameCount frames,
                                                            AudioBufferList* out) noexcept -> OSStatus {
        const ChannelView v(out);
        for (uint32_t c = 0; c < v.count(); ++c)
            for (uint32_t i = 0; i < frames; ++i) v[c][i] = ramp(c, int64_t(ts->mSampleTime) + i);
        return noErr;
    });
}

enum class Style {
    passThrough,  // pulls into its output
    pullTwice,    // pulls into its output, then again into a buffer of its own, and adds the two
    ownStorage,   // points its output at storage of its own, then pulls into it
    clearFirst,   // writes silence into its output, then pulls into a buffer of its own and copies
};

class StyledUnit : public testsupport::BussedUnit {
public:
    explicit StyledUnit(Style style)
        : BussedUnit({kAudioUnitType_Effect, fourCharCode("styl"), fourCharCode("Test"), 0, 0}, stereo()), style_(style) {
        mine_ = AVAudioPCMBuffer::make(stereo(), 4096);
    }
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock* pull) noexcept -> OSStatus {
            if (!pull) return kAudioUnitErr_NoConnection;
            AudioBufferList* own = mine_->mutableAudioBufferList();
            const ChannelView o(out), m(own);
            switch (style_) {
                case Style::passThrough: return (*pull)(flags, ts, frames, 0, out);
                case Style::pullTwice: {
                    OSStatus s = (*pull)(flags, ts, frames, 0, out);
                    if (s == noErr) s = (*pull)(flags, ts, frames, 0, own);
                    for (uint32_t c = 0; c < o.count(); ++c)
                        for (uint32_t i = 0; i < frames; ++i) o[c][i] += m[c][i];
                    return s;
                }
                case Style::ownStorage:
                    for (uint32_t c = 0; c < o.count(); ++c) out->mBuffers[c].mData = m[c];
                    return (*pull)(flags, ts, frames, 0, out);
                case Style::clearFirst: {
                    o.clear(frames);
                    OSStatus s = (*pull)(flags, ts, frames, 0, own);
                    for (uint32_t c = 0; c < o.count(); ++c) std::memcpy(o[c], m[c], frames * sizeof(float));
                    return s;
                }
            }
            return noErr;
        };
    }

private:
    Style style_;
    std::shared_ptr<AVAudioPCMBuffer> mine_;
};

// A ramp source through one unit per style, rendering offline in calls of up to 512 frames.
struct Chain : testsupport::OfflineEngine {
    std::shared_ptr<AVAudioNode> last;
    explicit Chain(const std::vector<Style>& styles) : OfflineEngine(512) {
        last = rampSource();
        engine->attach(last);
        for (Style style : styles) {
            auto node = std::make_shared<AVAudioUnitEffect>(std::make_shared<StyledUnit>(style));
            engine->attach(node);
            engine->connect(last, node, 0, 0, stereo());
            last = node;
        }
        engine->connect(last, engine->outputNode(), 0, 0, stereo());
        begin();
    }
};

// Renders `calls` slices of `frames` and checks each against the ramp times `gain`.
void expectRamp(Chain& chain, float gain, uint32_t frames, int calls) {
    const auto& buffer = chain.buffer;
    int64_t t = chain.engine->manualRenderingSampleTime();
    for (int k = 0; k < calls; ++k) {
        ASSERT_EQ(chain.render(frames), AVAudioEngineManualRenderingStatus::success);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                ASSERT_EQ(buffer->floatChannelData()[c][i], gain * ramp(c, t + i)) << "call " << k << " channel " << c << " frame " << i;
        t += frames;
    }
}

}  // namespace

TEST(InPlaceRender, EveryStyleOfUnitHearsItsInputWhereverItAsksForIt) {
    struct Case {
        std::vector<Style> styles;
        float gain;
    };
    const Case cases[] = {
        {{}, 1},
        {{Style::passThrough}, 1},
        {{Style::passThrough, Style::passThrough, Style::passThrough}, 1},
        {{Style::pullTwice}, 2},
        {{Style::passThrough, Style::pullTwice, Style::passThrough}, 2},
        {{Style::ownStorage}, 1},
        {{Style::passThrough, Style::ownStorage, Style::passThrough}, 1},
        {{Style::clearFirst}, 1},
        {{Style::passThrough, Style::clearFirst, Style::pullTwice}, 2},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.styles.size() << " units, gain " << test.gain);
        Chain chain(test.styles);
        expectRamp(chain, test.gain, 256, 3);
        expectRamp(chain, test.gain, 17, 2);
    }
}

// A source read by two readers renders once, into its own buffers; the in-place nodes around it
// still hear it whole.
TEST(InPlaceRender, FanOutNextToInPlaceNodes) {
    auto engine = AVAudioEngine::make();
    auto source = rampSource();
    auto left = std::make_shared<AVAudioUnitEffect>(std::make_shared<StyledUnit>(Style::passThrough));
    auto right = std::make_shared<AVAudioUnitEffect>(std::make_shared<StyledUnit>(Style::clearFirst));
    auto mixer = std::make_shared<AVAudioMixerNode>();
    for (auto n : std::vector<std::shared_ptr<AVAudioNode>>{source, left, right, mixer}) engine->attach(n);
    engine->connect(source, {AVAudioConnectionPoint(left, 0), AVAudioConnectionPoint(right, 0)}, 0, stereo());
    engine->connect(left, mixer, stereo());
    engine->connect(right, mixer, stereo());
    engine->connect(mixer, engine->outputNode(), 0, 0, stereo());
    engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(), 512);
    engine->start();
    auto buffer = AVAudioPCMBuffer::make(stereo(), 512);
    for (int k = 0; k < 3; ++k) {
        const int64_t t = engine->manualRenderingSampleTime();
        ASSERT_EQ(engine->renderOffline(128, *buffer), AVAudioEngineManualRenderingStatus::success);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(buffer->floatChannelData()[c][i], 2 * ramp(c, t + i));
    }
}

// A mixer adds every input after the first into the first: units that point their buffers at
// storage of their own, pull twice, or send mono into the stereo mix still sum right, cycle after
// cycle.
TEST(InPlaceRender, AMixerSumsEveryKindOfInput) {
    enum class Input { stereo, mono, ownStorage, pullTwice };
    const std::vector<Input> cases[] = {
        {Input::stereo, Input::stereo, Input::stereo},
        {Input::stereo, Input::ownStorage, Input::ownStorage},
        {Input::ownStorage, Input::pullTwice, Input::mono},
        {Input::mono, Input::stereo, Input::mono},
    };
    for (const auto& inputs : cases) {
        SCOPED_TRACE(::testing::Message() << inputs.size() << " inputs, the first " << int(inputs[0]));
        auto engine = AVAudioEngine::make();
        auto mixer = std::make_shared<AVAudioMixerNode>();
        engine->attach(mixer);
        for (Input input : inputs) {
            const AVAudioFormat format = input == Input::mono ? *AVAudioFormat::standard(44100, 1) : stereo();
            std::shared_ptr<AVAudioNode> node = rampSource(format);
            engine->attach(node);
            if (input == Input::ownStorage || input == Input::pullTwice) {
                auto unit = std::make_shared<AVAudioUnitEffect>(
                    std::make_shared<StyledUnit>(input == Input::ownStorage ? Style::ownStorage : Style::pullTwice));
                engine->attach(unit);
                engine->connect(node, unit, 0, 0, format);
                node = unit;
            }
            engine->connect(node, mixer, format);
        }
        engine->connect(mixer, engine->outputNode(), 0, 0, stereo());
        engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(), 512);
        engine->start();
        auto buffer = AVAudioPCMBuffer::make(stereo(), 512);
        for (uint32_t frames : {128u, 128u, 17u, 17u}) {
            const int64_t t = engine->manualRenderingSampleTime();
            ASSERT_EQ(engine->renderOffline(frames, *buffer), AVAudioEngineManualRenderingStatus::success);
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < frames; ++i) {
                    float expected = 0;
                    for (Input input : inputs)
                        expected += input == Input::mono        ? ramp(0, t + i)
                                    : input == Input::pullTwice ? 2 * ramp(c, t + i)
                                                                : ramp(c, t + i);
                    ASSERT_EQ(buffer->floatChannelData()[c][i], expected) << "channel " << c << " frame " << i;
                }
        }
    }
}

// The render block writes into the host's own buffers and allocates nothing; host times move on
// with the sample time; a reset starts the next cycle at 0.
TEST(InPlaceRender, TheManualBlockRendersIntoTheHostsBuffersWithoutAllocating) {
    Chain chain({Style::passThrough, Style::pullTwice});
    auto block = chain.engine->manualRenderingBlock();
    auto host = AVAudioPCMBuffer::make(stereo(), 512);
    host->setFrameLength(512);
    AudioBufferList* list = host->mutableAudioBufferList();
    void* const storage[2] = {list->mBuffers[0].mData, list->mBuffers[1].mData};
    size_t allocations;
    {
        testsupport::resetCountedAllocations();
        testsupport::CountAllocationsScope counting;
        for (int k = 0; k < 64; ++k) {
            OSStatus error = noErr;
            ASSERT_EQ(block(512, list, &error), AVAudioEngineManualRenderingStatus::success);
        }
        allocations = testsupport::countedAllocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(list->mBuffers[0].mData, storage[0]);
    EXPECT_EQ(list->mBuffers[1].mData, storage[1]);
    EXPECT_EQ(host->floatChannelData()[1][511], 2 * ramp(1, 63 * 512 + 511));

    auto first = chain.last->lastRenderTime();
    OSStatus error = noErr;
    block(441, list, &error);
    auto second = chain.last->lastRenderTime();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->sampleTime() - first->sampleTime(), 512);
    mach_timebase_info_data_t timebase;
    mach_timebase_info(&timebase);
    const double ticks = 512.0 / 44100.0 * 1e9 * timebase.denom / timebase.numer;
    EXPECT_NEAR(double(second->hostTime() - first->hostTime()), ticks, 2.0);

    chain.engine->reset();
    EXPECT_EQ(chain.engine->manualRenderingSampleTime(), 0);
    block(64, list, &error);
    EXPECT_EQ(chain.last->lastRenderTime()->sampleTime(), 0);
    EXPECT_EQ(chain.engine->manualRenderingSampleTime(), 64);
}

// Units run with denormals flushed inside the engine's cycle, and the host's mode comes back after.
TEST(InPlaceRender, DenormalsAreFlushedInsideTheCycleOnly) {
    auto engine = AVAudioEngine::make();
    std::vector<float> seen;
    seen.reserve(4);
    auto source = std::make_shared<AVAudioSourceNode>(stereo(), [&seen](bool*, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                                        AudioBufferList* out) noexcept -> OSStatus {
        volatile float tiny = 1e-38f;
        seen.push_back(tiny * 1e-3f);  // subnormal unless flushed
        ChannelView(out).clear(frames);
        return noErr;
    });
    engine->attach(source);
    engine->connect(source, engine->outputNode(), 0, 0, stereo());
    engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(), 512);
    engine->start();
    auto buffer = AVAudioPCMBuffer::make(stereo(), 512);
    ASSERT_EQ(engine->renderOffline(64, *buffer), AVAudioEngineManualRenderingStatus::success);
    {
        const dsp::ScopedFlushDenormals outer;  // a host that flushes already
        ASSERT_EQ(engine->renderOffline(64, *buffer), AVAudioEngineManualRenderingStatus::success);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0.0f);
    EXPECT_EQ(seen[1], 0.0f);
    volatile float tiny = 1e-38f;
    EXPECT_NE(tiny * 1e-3f, 0.0f) << "the caller's mode is back";
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Pulls its input into its output and notes the floating-point mode its render code ran with.
class ModeProbeUnit : public testsupport::BussedUnit {
public:
    ModeProbeUnit() : BussedUnit({kAudioUnitType_Effect, fourCharCode("mode"), fourCharCode("Test"), 0, 0}, stereo()) {}
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock* pull) noexcept -> OSStatus {
            mode = _mm_getcsr() & ~0x3fu;
            volatile float tiny = 1e-38f;
            product = tiny * 1e-3f;  // subnormal unless flushed
            ++renders;
            return pull ? (*pull)(flags, ts, frames, 0, out) : noErr;
        };
    }
    uint32_t mode = 0;
    float product = 1;
    int renders = 0;
};

}  // namespace

// The engine sets the mode once a cycle and the units it owns render through their pass without
// setting it again: each still renders flushing, with the caller's other bits as they are at
// that cycle (a caller that changed its rounding between cycles included), and the caller gets
// its own mode back after every cycle.
TEST(InPlaceRender, OwnedUnitsRenderFlushingInTheCallersCurrentMode) {
    constexpr uint32_t kFlush = 0x8040, kRoundMask = 0x6000;
    const uint32_t callerMode = _mm_getcsr();
    auto engine = AVAudioEngine::make();
    auto probe = std::make_shared<ModeProbeUnit>();
    auto node = std::make_shared<AVAudioUnit>(probe);
    auto source = rampSource();
    engine->attach(source);
    engine->attach(node);
    engine->connect(source, node, 0, 0, stereo());
    engine->connect(node, engine->outputNode(), 0, 0, stereo());
    engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::realtime, stereo(), 512);
    engine->start();
    ASSERT_TRUE(probe->isRenderedBy(engine.get()));
    AVAudioEngineManualRenderingBlock block = engine->manualRenderingBlock();
    auto host = AVAudioPCMBuffer::make(stereo(), 512);
    host->setFrameLength(64);
    const uint32_t base = callerMode & ~0x3fu;
    for (uint32_t rounding : {0x0000u, 0x2000u, 0x2000u, 0x6000u, 0x0000u}) {
        const uint32_t mode = (base & ~kRoundMask) | rounding;
        _mm_setcsr(mode);
        OSStatus error = noErr;
        ASSERT_EQ(block(64, host->mutableAudioBufferList(), &error), AVAudioEngineManualRenderingStatus::success);
        EXPECT_EQ(probe->mode, mode | kFlush) << std::hex << rounding;
        EXPECT_EQ(probe->product, 0.0f);
        EXPECT_EQ(_mm_getcsr() & ~0x3fu, mode) << "the caller's mode is back";
    }
    _mm_setcsr(callerMode);
    EXPECT_EQ(probe->renders, 5);
    EXPECT_EQ(host->floatChannelData()[1][63], ramp(1, 4 * 64 + 63));
    engine->stop();
}
#endif
