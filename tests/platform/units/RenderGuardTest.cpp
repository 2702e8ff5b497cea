#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/ChannelView.h"
#include "platform/units/RenderDriver.h"
#include "platform/units/Status.h"
#include "tests/testsupport/platform/units/GainUnit.h"

using namespace platform;

namespace {

// An instrument whose render code holds the call until told to go on, counting the MIDI it sees.
class HeldUnit : public AUAudioUnit {
public:
    HeldUnit(const AudioComponentDescription& d, AudioComponentInstantiationOptions o) : AUAudioUnit(d, o) {
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::output,
            std::vector{std::make_shared<AUAudioUnitBus>(*AVAudioFormat::standard(48000, 2))}));
    }
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock*) noexcept {
            for (const AURenderEvent* e = events; e; e = e->head.next) seen.fetch_add(1);
            inside.store(true);
            while (hold.load()) std::this_thread::yield();
            inside.store(false);
            ChannelView(out).clear(frames);
            return noErr;
        };
    }
    std::atomic<bool> hold{false}, inside{false};
    std::atomic<int> seen{0};
};

AudioComponentDescription heldDescription() {
    return {kAudioUnitType_MusicDevice, fourCharCode("held"), fourCharCode("Test"), 0, 0};
}

}  // namespace

TEST(RenderGuard, ASecondConcurrentRendererIsRefusedAndTheQueueKeepsWorking) {
    AUAudioUnit::registerSubclass<HeldUnit>(heldDescription(), "Test: Held", 1);
    auto unit = std::static_pointer_cast<HeldUnit>(AUAudioUnit::instantiate(heldDescription()));
    unit->allocateRenderResources();
    auto output = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 512);
    auto renderAt = [&](double sampleTime, AudioBufferList* list) {
        AudioTimeStamp ts;
        ts.mSampleTime = sampleTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        return unit->render(nullptr, &ts, 64, 0, list, nullptr);
    };
    unit->hold.store(true);
    OSStatus first = -1;
    auto otherOutput = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 512);
    std::thread renderer([&] { first = renderAt(0, otherOutput->mutableAudioBufferList()); });
    while (!unit->inside.load()) std::this_thread::yield();
    EXPECT_EQ(renderAt(0, output->mutableAudioBufferList()), kAudioUnitErr_CannotDoInCurrentContext);
    unit->hold.store(false);
    renderer.join();
    EXPECT_EQ(first, noErr);

    // The single-consumer queue was never entered twice: scheduling and delivery go on.
    const uint8_t on[3] = {0x90, 60, 100};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(unit->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, on));
    ASSERT_EQ(renderAt(64, output->mutableAudioBufferList()), noErr);
    EXPECT_EQ(unit->seen.load(), 10);
    unit->deallocateRenderResources();
}

TEST(RenderGuard, AFloodIsSpreadOverShortCallsAndDropsAreReported) {
    AUAudioUnit::registerSubclass<testsupport::GainUnit>(testsupport::gainDescription(), "Test: Gain", 1);
    auto unit = std::static_pointer_cast<testsupport::GainUnit>(AUAudioUnit::instantiate(testsupport::gainDescription()));
    UnitRenderDriver driver(unit);
    const uint8_t on[3] = {0x90, 60, 100};
    size_t accepted = 0, refused = 0;
    for (size_t i = 0; i < RenderEventQueue::kCapacity + 100; ++i)
        (unit->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, on) ? accepted : refused)++;
    EXPECT_EQ(accepted, RenderEventQueue::kCapacity);
    EXPECT_EQ(refused, 100u);
    EXPECT_EQ(unit->droppedEventCount(), 100u);
    EXPECT_FALSE(unit->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 0, on)) << "an empty message is not scheduled";

    // Short calls take a bounded share each; nothing accepted is lost.
    RenderEventQueue queue;
    for (size_t i = 0; i < RenderEventQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.scheduleParameter(AUEventSampleTimeImmediate, 0, 0, float(i)));
    size_t delivered = 0, calls = 0;
    float last = -1;
    bool ordered = true;
    for (int64_t time = 0; delivered < RenderEventQueue::kCapacity && calls < 1000; time += 64, ++calls) {
        size_t n = 0;
        for (const AURenderEvent* e = queue.take(time, 64); e; e = e->head.next, ++n) {
            if (e->parameter.value <= last) ordered = false;
            last = e->parameter.value;
        }
        EXPECT_LE(n, RenderEventQueue::dueLimit(64));
        delivered += n;
    }
    EXPECT_EQ(delivered, RenderEventQueue::kCapacity);
    EXPECT_TRUE(ordered);
    EXPECT_GT(calls, 1u);
}
