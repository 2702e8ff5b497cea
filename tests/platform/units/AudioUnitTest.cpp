/*
 * Takes audio units from registration through bus setup and resource allocation to rendering, then
 * tests event scheduling, bypass and real-time behaviour. Most render tests feed a gain unit a
 * constant 1.0, so an output sample reads directly as the gain in force at that frame. They
 * schedule events first, render through the driver, then compare the output with the unit's own
 * record of the events it saw. That record grows across calls, so its indices count from the
 * unit's first render.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/units/RawAPI.h"
#include "platform/units/RenderDriver.h"
#include "platform/units/Status.h"
#include "tests/testsupport/platform/units/GainUnit.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace platform;
using testsupport::GainUnit;

namespace {

// Registers on each call, which is harmless because a repeated description replaces its earlier
// entry. The cast is valid as long as gainDescription() stays registered to GainUnit.
std::shared_ptr<GainUnit> makeGain() {
    AUAudioUnit::registerSubclass<GainUnit>(testsupport::gainDescription(), "Test: Gain", 1);
    return std::static_pointer_cast<GainUnit>(AUAudioUnit::instantiate(testsupport::gainDescription()));
}

// Renders a unit fed with a constant 1.0 on every channel.
struct OnesDriver {
    // The driver is built from the member, not from the moved-from parameter. This needs unit to
    // be declared before driver, since members are initialised in declaration order.
    explicit OnesDriver(std::shared_ptr<GainUnit> u) : unit(std::move(u)), driver(unit) {
        driver.setSource([](NSInteger, int64_t, AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c)
                for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = 1.0f;
        });
    }
    // Reads the output of the latest render, so check a call's samples before rendering again.
    float at(uint32_t frame, uint32_t channel = 0) const { return driver.output().floatChannelData()[channel][frame]; }
    std::shared_ptr<GainUnit> unit;
    UnitRenderDriver driver;
};

}  // namespace

TEST(Registry, RegistrationIsIdempotentAndTheLastWins) {
    AudioComponentDescription d{kAudioUnitType_Generator, fourCharCode("regx"), fourCharCode("Test"), 0, 0};
    // Records which of the two factories ran; the count of one component alone would not tell
    // which registration survived.
    int madeBy = 0;
    AUAudioUnit::registerSubclass([&](auto& desc, auto o) { madeBy = 1; return std::make_shared<AUAudioUnit>(desc, o); }, d, "one", 1);
    AUAudioUnit::registerSubclass([&](auto& desc, auto o) { madeBy = 2; return std::make_shared<AUAudioUnit>(desc, o); }, d, "two", 2);
    EXPECT_EQ(AudioComponentRegistry::shared().components(d).size(), 1u);
    auto unit = AUAudioUnit::instantiate(d);
    EXPECT_EQ(madeBy, 2);
    EXPECT_EQ(unit->componentName(), "two");
    EXPECT_EQ(unit->componentDescription(), d);
}

TEST(Registry, UnknownDescriptionAndFailingInitialiserReportErrors) {
    AudioComponentDescription unknown{kAudioUnitType_Effect, fourCharCode("nope"), fourCharCode("None"), 0, 0};
    EXPECT_THROW(AUAudioUnit::instantiate(unknown), Error);
    AudioComponentDescription failing{kAudioUnitType_Effect, fourCharCode("fail"), fourCharCode("Test"), 0, 0};
    AUAudioUnit::registerSubclass([](auto&, auto) -> std::shared_ptr<AUAudioUnit> { throw Error::osStatus(-1, "boom"); },
                                  failing, "f", 1);
    // The completion runs before instantiate returns: a caller waiting on a semaphore never deadlocks.
    DispatchSemaphore done(0);
    std::optional<Error> seen;
    // With a completion, the factory's exception arrives as the error argument next to a null
    // unit, instead of being thrown to the caller as in the overload above.
    AUAudioUnit::instantiate(failing, 0, [&](std::shared_ptr<AUAudioUnit> unit, std::optional<Error> error) {
        EXPECT_EQ(unit, nullptr);
        seen = error;
        done.signal();
    });
    ASSERT_TRUE(done.wait(1.0));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->code(), -1);
}

TEST(Buses, FixedAndChangeableCounts) {
    auto format = *AVAudioFormat::standard(44100, 2);
    std::vector<std::shared_ptr<AUAudioUnitBus>> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(std::make_shared<AUAudioUnitBus>(format));
    AUAudioUnitBusArray fixed(nullptr, AUAudioUnitBusType::input, eight, false);
    EXPECT_THROW(fixed.setBusCount(16), Error);
    // The refused resize leaves the eight buses as they were.
    EXPECT_EQ(fixed.count(), 8u);
    AUAudioUnitBusArray changeable(nullptr, AUAudioUnitBusType::input, {}, true);
    changeable.setBusCount(4);
    EXPECT_EQ(changeable.count(), 4u);
    // Buses created by the resize are numbered by position, so the fourth has index 3.
    EXPECT_EQ(changeable[3]->index(), 3u);
    // A default-constructed format is refused when the bus is made, before any array or unit sees
    // it.
    EXPECT_THROW(std::make_shared<AUAudioUnitBus>(AVAudioFormat()), Error);
}

TEST(Render, RefusesBadCallsWithStatusCodes) {
    auto unit = makeGain();
    auto block = unit->renderBlock();
    // The buffer holds 8192 frames, more than any call below asks for, so a refusal for too many
    // frames comes from the unit's own limit and not from the buffer.
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, 2), 8192);
    AudioTimeStamp ts;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    // The same block is used before and after allocation: it checks the unit's state at call time,
    // so fetching it early is allowed.
    EXPECT_EQ(block(&flags, &ts, 64, 0, buffer->mutableAudioBufferList(), nullptr), kAudioUnitErr_Uninitialized);
    unit->allocateRenderResources();
    EXPECT_EQ(block(&flags, &ts, 64, 1, buffer->mutableAudioBufferList(), nullptr), kAudioUnitErr_InvalidElement);
    // The limit is inclusive: 4097 frames are refused and 4096 on the next line are rendered.
    EXPECT_EQ(block(&flags, &ts, 4097, 0, buffer->mutableAudioBufferList(), nullptr), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(block(&flags, &ts, 4096, 0, buffer->mutableAudioBufferList(), nullptr), noErr);
    // While render resources are allocated, the maximum frame count and the bus format are locked.
    // Deallocating them frees the format again.
    EXPECT_THROW(unit->setMaximumFramesToRender(512), Error);
    EXPECT_THROW(unit->outputBusses()[0]->setFormat(*AVAudioFormat::standard(48000, 2)), Error);
    unit->deallocateRenderResources();
    EXPECT_NO_THROW(unit->outputBusses()[0]->setFormat(*AVAudioFormat::standard(48000, 2)));
}

TEST(Scheduling, ImmediateOffsetsLandAtTheirFrameOfTheNextCall) {
    OnesDriver d(makeGain());
    auto schedule = d.unit->scheduleParameterBlock();
    // A start other than zero shows that an immediate offset counts from the start of the next
    // call: +100 lands at sample time 1100, which is frame 100 of the call.
    d.driver.setSampleTime(1000);
    schedule(AUEventSampleTimeImmediate + 100, 0, GainUnit::kGain, 0.5f);
    ASSERT_EQ(d.driver.render(512), noErr);
    EXPECT_FLOAT_EQ(d.at(99), 1.0f);
    EXPECT_FLOAT_EQ(d.at(100), 0.5f);
    ASSERT_EQ(d.unit->seenCount(), 1u);
    EXPECT_EQ(d.unit->seen(0).frameInCall, 100);

    // A ramp of 64 frames starting at +10 reaches its goal at frame 73 (10 + 64 - 1).
    schedule(AUEventSampleTimeImmediate + 10, 64, GainUnit::kGain, 1.5f);
    ASSERT_EQ(d.driver.render(512), noErr);
    // The gain set in the previous call persists up to the frame before the ramp. Frame 40 lies
    // inside the ramp, so only its bounds are checked.
    EXPECT_FLOAT_EQ(d.at(9), 0.5f);
    EXPECT_GT(d.at(40), 0.5f);
    EXPECT_LT(d.at(40), 1.5f);
    EXPECT_FLOAT_EQ(d.at(73), 1.5f);
}

TEST(Scheduling, FutureEventsAreHeldForTheCallTheyFallIn) {
    OnesDriver d(makeGain());
    auto schedule = d.unit->scheduleParameterBlock();
    // The offset is resolved once, against the first call, and the event is then held; it does not
    // move along with later calls.
    schedule(AUEventSampleTimeImmediate + 4000, 0, GainUnit::kGain, 0.25f);
    for (int call = 0; call < 8; ++call) ASSERT_EQ(d.driver.render(512), noErr);
    ASSERT_EQ(d.unit->seenCount(), 1u);
    EXPECT_EQ(d.unit->seen(0).callIndex, 7);       // 4000 / 512
    // Seven calls cover 3584 samples, so the event falls on frame 416 of the eighth.
    EXPECT_EQ(d.unit->seen(0).frameInCall, 4000 - 7 * 512);
    // Absolute sample times work the same way, and late events come first at frame 0.
    schedule(d.driver.sampleTime() + 300, 0, GainUnit::kGain, 1.0f);
    // Scheduled second but earlier in time, so it is delivered first. Its frame stays negative,
    // which tells the unit it was late, and the gain of 0.75 holds from frame 0 until the other
    // event at 300.
    schedule(d.driver.sampleTime() - 50, 0, GainUnit::kGain, 0.75f);
    ASSERT_EQ(d.driver.render(512), noErr);
    ASSERT_EQ(d.unit->seenCount(), 3u);
    EXPECT_EQ(d.unit->seen(1).frameInCall, -50);
    EXPECT_EQ(d.unit->seen(2).frameInCall, 300);
    EXPECT_FLOAT_EQ(d.at(0), 0.75f);
    EXPECT_FLOAT_EQ(d.at(300), 1.0f);
}

TEST(Scheduling, EqualTimesKeepArrivalOrderAndMIDIIsDelivered) {
    OnesDriver d(makeGain());
    auto midi = d.unit->scheduleMIDIEventBlock();
    ASSERT_TRUE(midi);
    const uint8_t on[3] = {0x90, 60, 100};
    const uint8_t off[3] = {0x80, 60, 0};
    midi(AUEventSampleTimeImmediate + 10, 0, 3, on);
    midi(AUEventSampleTimeImmediate + 10, 0, 3, off);
    // Queued last but due first, so it moves ahead of the pair at +10. That pair must stay on
    // before off; swapped, the note would be left sounding.
    midi(AUEventSampleTimeImmediate + 5, 0, 3, off);
    ASSERT_EQ(d.driver.render(64), noErr);
    ASSERT_EQ(d.unit->seenCount(), 3u);
    EXPECT_EQ(d.unit->seen(0).frameInCall, 5);
    EXPECT_EQ(d.unit->seen(1).data0, 0x90);
    EXPECT_EQ(d.unit->seen(2).data0, 0x80);
    // Generators and plain effects take no MIDI.
    AUAudioUnit plain({kAudioUnitType_Effect, 1, 1, 0, 0});
    EXPECT_FALSE(plain.scheduleMIDIEventBlock());
}

TEST(Scheduling, MIDIScheduledDuringACycleArrivesInThatCycle) {
    // Unit A, rendered first, schedules a note on unit B from the render thread; B renders right after.
    auto a = makeGain();
    auto b = makeGain();
    auto toB = b->scheduleMIDIEventBlock();
    int observed = 0;
    a->tokenByAddingRenderObserver([&](AudioUnitRenderActionFlags flags, const AudioTimeStamp*, AUAudioFrameCount, NSInteger) {
        // Acts on the pre-render call alone, so one render of A queues exactly one note.
        if (flags & kAudioUnitRenderAction_PreRender) {
            const uint8_t note[3] = {0x90, 64, 127};
            toB(AUEventSampleTimeImmediate + 3, 0, 3, note);
            ++observed;
        }
    });
    OnesDriver da(a), db(b);
    // The order matters: if B rendered first, its call 0 would be over before the note was queued.
    ASSERT_EQ(da.driver.render(128), noErr);
    ASSERT_EQ(db.driver.render(128), noErr);
    EXPECT_EQ(observed, 1);
    ASSERT_EQ(b->seenCount(), 1u);
    EXPECT_EQ(b->seen(0).callIndex, 0);
    EXPECT_EQ(b->seen(0).frameInCall, 3);
}

TEST(Scheduling, AFullQueueDropsTheNewestAndCountsIt) {
    RenderEventQueue queue;
    // Each value is its own arrival index, so the last value delivered shows which events were
    // kept.
    for (size_t i = 0; i < RenderEventQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.scheduleParameter(AUEventSampleTimeImmediate, 0, 0, float(i)));
    EXPECT_FALSE(queue.scheduleParameter(AUEventSampleTimeImmediate, 0, 0, -1));
    EXPECT_EQ(queue.droppedEventCount(), 1u);
    // A call long enough to take the whole ring.
    const AURenderEvent* e = queue.take(0, 4096);
    size_t n = 0;
    float last = 0;
    for (; e; e = e->head.next, ++n) last = e->parameter.value;
    EXPECT_EQ(n, RenderEventQueue::kCapacity);
    // Ending on the last accepted index shows that the refused -1 displaced nothing.
    EXPECT_EQ(last, float(RenderEventQueue::kCapacity - 1));
}

TEST(Bypass, IsHonouredByTheUnitNotSkippedByTheLayer) {
    OnesDriver d(makeGain());
    d.unit->parameterTree()->parameter(GainUnit::kGain)->setValue(0.5f);
    d.unit->setShouldBypassEffect(true);
    auto schedule = d.unit->scheduleParameterBlock();
    // This event arrives while bypass is on. The unit still applies it to its gain, which is why
    // the second render gives 0.25 and not the 0.5 set through the tree.
    schedule(AUEventSampleTimeImmediate, 0, GainUnit::kGain, 0.25f);
    ASSERT_EQ(d.driver.render(64), noErr);
    EXPECT_FLOAT_EQ(d.at(10), 1.0f);         // passed through by the unit itself
    EXPECT_EQ(d.unit->seenCount(), 1u);      // but it rendered and saw its events
    d.unit->setShouldBypassEffect(false);
    ASSERT_EQ(d.driver.render(64), noErr);
    EXPECT_FLOAT_EQ(d.at(10), 0.25f);
}

TEST(RealTime, RenderingUnderConcurrentProducersAllocatesNothing) {
    OnesDriver d(makeGain());
    auto params = d.unit->scheduleParameterBlock();
    auto midi = d.unit->scheduleMIDIEventBlock();
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&, p] {
            const uint8_t note[3] = {0x90, uint8_t(60 + p), 100};
            while (!stop.load()) {
                // The results are ignored: a full queue may refuse events here, and the test does
                // not depend on how many get through.
                params(AUEventSampleTimeImmediate + p * 7, 32, GainUnit::kGain, 0.5f + 0.1f * p);
                midi(AUEventSampleTimeImmediate + p, 0, 3, note);
                std::this_thread::yield();
            }
        });
    // Observers of the tree run on the render thread too when values change there.
    std::atomic<int> observed{0};
    auto tree = d.unit->parameterTree();
    auto token = tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++observed; });
    auto gain = tree->parameter(GainUnit::kGain);
    // Starting threads, fetching blocks and adding the observer may allocate, so the count is
    // cleared after the setup and the scope covers only the loop.
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope scope;
        for (int i = 0; i < 2000; ++i) {
            // Set inside the counted scope so that notifying the tree's observer is held to the
            // same rule as rendering.
            gain->setValue(1.0f);
            ASSERT_EQ(d.driver.render(256), noErr);
        }
    }
    stop = true;
    // The producers use locals of this test by reference, so they must end before it returns.
    for (auto& t : producers) t.join();
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    // One notification for each setValue in the loop; the producers' scheduled changes add none.
    EXPECT_EQ(observed.load(), 2000);
    tree->removeParameterObserver(token);
}
