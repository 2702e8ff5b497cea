/*
 * Follows a parameter value from the node's member through clamping to the audio unit, and back
 * out through observers, automation events and rendered ramps. Most tests build a small node
 * around a recording unit, whose parameters exist once the constructor has declared and set them
 * up. Ramps show up in the recorder only after a driver has rendered far enough, and automation
 * events arrive only when the main queue is drained. The remaining tests cover how a parameter is
 * associated with a unit and how sample counts are bounded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "engine/Node.h"
#include "engine/Settings.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/OSLog.h"
#include "platform/units/RawAPI.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/engine/GraphTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace tessaly;
using namespace testsupport;
using platform::AUParameterAutomationEvent;
using platform::AUParameterAutomationEventType;

namespace {

constexpr platform::AUParameterAddress kLevel = 7;

// A unit node with one parameter member "level" over the given range and flags.
class LevelNode : public TestNode {
public:
    explicit LevelNode(ClosedRange<AUValue> range = {0, 1},
                       platform::AudioUnitParameterOptions flags = AudioUnitParameterOptionsDefault)
        : TestNode(std::make_shared<platform::AVAudioUnitEffect>(std::make_shared<RecorderUnit>())),
          level(NodeParameterDef("level", "Level", kLevel, 0.5f, range, platform::kAudioUnitParameterUnit_Generic, flags)),
          on(NodeParameterDef("on", "On", 8, 0, {0, 1}, platform::kAudioUnitParameterUnit_Boolean, flags)) {
        // Declaring comes first, because setup builds the unit's parameter tree from the declared
        // members; without a tree the parameters would have nothing to act on.
        declareParameters(this, level, on);
        setupParameters();
    }
    NodeParameter& param() { return *level.param; }
    Parameter<float> level;
    Parameter<bool> on;
};

}  // namespace

TEST(NodeParameter, WritesAreClampedAndReachUnitAndParameterAlike) {
    // Neither bound is 0 or 1, so a value clamped to the wrong range cannot pass by coincidence.
    LevelNode node({0.1f, 0.9f});
    std::vector<AUValue> observed;
    auto& p = node.param();
    p.parameter()->tokenByAddingParameterObserver([&](platform::AUParameterAddress, AUValue v) { observed.push_back(v); });
    struct Case {
        AUValue in, out;
    };
    // NaN lands on the lower bound, 0.1, and infinity on the upper one, 0.9, so no input leaves
    // the parameter outside its range or not a number.
    for (auto c : {Case{-3, 0.1f}, Case{5, 0.9f}, Case{0.4f, 0.4f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.1f},
                   Case{std::numeric_limits<float>::infinity(), 0.9f}}) {
        observed.clear();
        p.setValue(c.in);
        EXPECT_EQ(p.value(), c.out) << c.in;
        AUValue inUnit = -1;
        // The value is read from the unit itself and not through the parameter object, so the
        // check notices if the two drift apart. Starting from -1, which is outside the range,
        // shows that the call really filled it in.
        ASSERT_EQ(platform::AudioUnitGetParameter(node.avAudioNode()->auAudioUnit().get(), kLevel,
                                                  platform::kAudioUnitScope_Global, 0, &inUnit),
                  platform::noErr);
        EXPECT_EQ(inUnit, c.out);
        ASSERT_FALSE(observed.empty());
        // One write may notify more than once, so the number of calls is left open, but no
        // observer may ever see the unclamped input.
        for (AUValue v : observed) EXPECT_EQ(v, c.out) << c.in;
    }
    EXPECT_EQ(p.minValue(), 0.1f);
    EXPECT_EQ(p.maxValue(), 0.9f);
    EXPECT_EQ(p.range(), (ClosedRange<AUValue>{0.1f, 0.9f}));
}

TEST(NodeParameter, AnUpsideDownRangeStillClampsIntoItsSpan) {
    // The lower bound is above the upper one here. Clamping still uses the span between them: 5
    // becomes 1, -1 becomes 0 and 0.5 is kept.
    LevelNode node({1, 0});
    for (auto [in, out] : {std::pair{5.0f, 1.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}}) {
        node.param().setValue(in);
        EXPECT_EQ(node.param().value(), out) << in;
    }
}

TEST(NodeParameter, BooleansSwitchAboveOneHalf) {
    LevelNode node;
    auto& p = node.param();
    // The threshold is strict: exactly 0.5 still counts as off.
    p.setValue(0.5f);
    EXPECT_FALSE(p.boolValue());
    p.setValue(0.51f);
    EXPECT_TRUE(p.boolValue());
    p.setBoolValue(true);
    EXPECT_EQ(p.value(), 1);
    p.setBoolValue(false);
    EXPECT_EQ(p.value(), 0);

    // The typed bool member follows the same rule when the raw value is written underneath it.
    node.on.param->setValue(0.5f);
    EXPECT_FALSE(node.on);
    node.on.param->setValue(0.75f);
    EXPECT_TRUE(node.on);
    node.on = false;
    EXPECT_EQ(node.on.param->value(), 0);
    EXPECT_EQ(toAUValue(true), 1);
}

TEST(NodeParameter, ValueWritesOnTheRenderThreadAllocateNothing) {
    LevelNode node;
    auto& p = node.param();
    p.setValue(0.2f);  // first use outside the count
    testsupport::resetCountedAllocations();
    {
        // Only allocations made while this scope is alive are counted, so it closes before the
        // expectations run.
        testsupport::CountAllocationsScope counting;
        for (int i = 0; i < 100; ++i) p.setValue(float(i) / 100);
        // The typed member is covered as well as the parameter object, as both may be used while
        // rendering.
        node.level = 0.3f;
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    EXPECT_EQ(p.value(), 0.3f);
}

TEST(NodeParameter, RampsScheduleClampedTargetsWithBoundedCounts) {
    // The frame counts expected below hold only at this rate.
    ASSERT_EQ(Settings::sampleRate(), 44100);
    constexpr const char* kLongDelay = "Warning: delay longer than 4096, setting to to 4096";
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float duration, delay;
        uint32_t ramp;
        int64_t time;
        bool logged;
    };
    // Seconds become frames at 44100 per second: a ramp of 0.01 s is 441 frames, and a delay of
    // 0.1 s would be 4410 but is cut to 4096 with a warning. Negative and NaN inputs count as 0,
    // and a huge duration stops at the largest 32-bit count.
    for (auto c : {Case{0.01f, 0, 441, 0, false}, Case{0, 0, 0, 0, false}, Case{0.01f, 0.1f, 441, 4096, true},
                   Case{-1, -1, 0, 0, false}, Case{nan, nan, 0, 0, false}, Case{inf, inf, UINT32_MAX, 4096, true},
                   Case{1e30f, 1e30f, UINT32_MAX, 4096, true}}) {
        LevelNode node;
        platform::UnitRenderDriver driver(node.avAudioNode()->auAudioUnit());
        platform::CapturingLogSink log;
        // The target 3 is clamped before it is scheduled, which is why the recorder sees 1.
        node.param().ramp(3, c.duration, c.delay);  // above the maximum
        EXPECT_EQ(log.count(kLongDelay), c.logged ? 1u : 0u) << c.duration << " " << c.delay;
        ASSERT_EQ(driver.render(4096), platform::noErr);
        // The first render covers frames 0 to 4095. An event delayed by 4096 falls on the first
        // frame after it, so a second, short render is needed to see it.
        ASSERT_EQ(driver.render(64), platform::noErr);
        auto& unit = recorder(node);
        ASSERT_EQ(unit.seenCount(), 1u) << c.duration << " " << c.delay;
        EXPECT_EQ(unit.seen(0).time, c.time);
        EXPECT_EQ(unit.seen(0).ramp, c.ramp);
        EXPECT_EQ(unit.seen(0).address, kLevel);
        EXPECT_EQ(unit.seen(0).value, 1);
    }
}

TEST(NodeParameter, ARampWithoutTheRampFlagIsLoggedAndDropped) {
    // Readable and writable but without the flag that permits ramping.
    LevelNode node({0, 1}, platform::kAudioUnitParameterFlag_IsReadable | platform::kAudioUnitParameterFlag_IsWritable);
    platform::UnitRenderDriver driver(node.avAudioNode()->auAudioUnit());
    platform::CapturingLogSink log;
    node.param().ramp(1, 0.1f);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_NE(log.records()[0].message.find("Error: can't ramp parameter Level"), std::string::npos);
    EXPECT_EQ(log.records()[0].type, platform::OSLogType::error);
    // Rendering after the refusal proves that nothing was queued, not merely that an error was
    // logged.
    ASSERT_EQ(driver.render(64), platform::noErr);
    EXPECT_EQ(recorder(node).seenCount(), 0u);
}

TEST(NodeParameter, AutomationReachesTheMainQueueOneTaskPerEvent) {
    auto& main = platform::DispatchQueue::main();
    // Work left over from earlier tests would otherwise be included in the task count checked
    // further down.
    main.drain();
    LevelNode node;
    auto& p = node.param();
    p.stopRecording();  // nothing recorded yet: nothing happens

    std::vector<AUParameterAutomationEvent> first, second;
    // Events are collected by a callback that runs on the main queue, so the list stays empty
    // until that queue is drained. Of the three calls that follow, the write yields two events and
    // the two gestures one each, which makes four.
    p.recordAutomation([&](const AUParameterAutomationEvent& e) { first.push_back(e); });
    p.setValue(0.25f);
    p.endTouch();
    p.beginTouch(0.75f);
    EXPECT_TRUE(first.empty()) << "delivered on the main queue only";
    // The unit write and the parameter write each report the value.
    EXPECT_EQ(main.drain(), 4u);
    ASSERT_EQ(first.size(), 4u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(first[i].eventType, AUParameterAutomationEventType::value);
        EXPECT_EQ(first[i].value, 0.25f);
    }
    EXPECT_EQ(first[2].eventType, AUParameterAutomationEventType::release);
    EXPECT_EQ(first[2].value, 0.25f) << "the current value";
    EXPECT_EQ(first[3].eventType, AUParameterAutomationEventType::touch);
    EXPECT_EQ(first[3].value, 0.75f);
    EXPECT_EQ(first[3].address, kLevel);

    // A new recording replaces the old observer rather than adding to it.
    p.recordAutomation([&](const AUParameterAutomationEvent& e) { second.push_back(e); });
    p.setValue(0.5f);
    main.drain();
    EXPECT_EQ(first.size(), 4u);
    // The single write of 0.5 accounts for both events; the first list stays at 4 because its
    // observer is gone.
    EXPECT_EQ(second.size(), 2u);

    p.stopRecording();
    p.setValue(0.6f);
    main.drain();
    EXPECT_EQ(second.size(), 2u);
}

// A touch or release without a value reports the current value and stores nothing: a writer
// racing a thread that keeps touching always reads back what it wrote. 200,000 writes.
TEST(NodeParameter, AGestureWithoutAValueNeverUndoesAWrite) {
    LevelNode node;
    auto& p = node.param();
    auto parameter = p.parameter();
    std::atomic<bool> stop{false};
    std::thread toucher([&] {
        // Relaxed order is enough, since the flag only ends the loop and guards no other data.
        while (!stop.load(std::memory_order_relaxed)) {
            p.beginTouch();
            p.endTouch();
        }
    });
    int undone = 0;
    for (int i = 0; i < 200000; ++i) {
        const float v = float(i % 1000) / 1000;
        parameter->setValue(v);
        // This thread is the only one that supplies values, so reading back anything else means a
        // gesture has stored an older value over the new one.
        if (parameter->value() != v) ++undone;
    }
    stop = true;
    toucher.join();
    EXPECT_EQ(undone, 0);
    // The last write has index 199999, and its remainder of 999 gives 0.999.
    EXPECT_EQ(parameter->value(), float(199999 % 1000) / 1000);
}

TEST(NodeParameter, AssociationFindsTheParameterByAddress) {
    LevelNode node;
    // It shares the definition but is tied to no unit, so touches and writes have no target and
    // must pass quietly.
    NodeParameter unassociated(node.param().def());
    unassociated.beginTouch(0.3f);  // nothing to touch
    unassociated.setValue(0.3f);
    EXPECT_EQ(unassociated.parameter(), nullptr);

    NodeParameter found(node.param().def());
    // Given only the node, the lookup goes by the address in the definition and finds the same
    // parameter object the node already uses.
    found.associate(node.avAudioNode());
    EXPECT_EQ(found.parameter(), node.param().parameter());
    EXPECT_EQ(found.avAudioNode(), node.avAudioNode());

    NodeParameterDef missingDef = node.param().def();
    // No parameter in the tree has this address, so the lookup leaves the parameter null instead
    // of failing.
    missingDef.address = 99;
    NodeParameter missing(missingDef);
    missing.associate(node.avAudioNode());
    EXPECT_EQ(missing.parameter(), nullptr);

    NodeParameter given(missingDef);
    // A parameter passed in is taken as it is: the definition still says address 99, yet the
    // result is the one at the address of level.
    given.associate(node.avAudioNode(), node.param().parameter());
    EXPECT_EQ(given.parameter(), node.param().parameter());
    EXPECT_FALSE(given.renderObserverToken().has_value());
    given.setRenderObserverToken(4);
    EXPECT_EQ(given.renderObserverToken(), 4);
}

TEST(NodeParameterDeathTest, AssociatingWithAUnitWithoutATreeEndsTheProgram) {
    // This node never had its parameters set up, so its unit has no tree at all. That is fatal,
    // unlike a tree that merely lacks the address.
    auto bare = effect();
    NodeParameter p(NodeParameterDef("x", "X", 0, 0, {0, 1}, platform::kAudioUnitParameterUnit_Generic, 0));
    // The statement runs in a child process, so its end does not take the test program with it.
    EXPECT_DEATH(p.associate(bare->avAudioNode()), "No parameter tree\\.");
}

TEST(NodeParameter, SampleCountsAreBounded) {
    struct Case {
        float in;
        uint32_t out;
    };
    // Fractions are cut off, not rounded: 4410.9 gives 4410. 5e9 exceeds 4294967295, the largest
    // 32-bit count, and is held there, since converting such a float directly would be undefined.
    for (auto c : {Case{-5, 0}, Case{0, 0}, Case{4410.9f, 4410}, Case{std::numeric_limits<float>::quiet_NaN(), 0},
                   Case{std::numeric_limits<float>::infinity(), UINT32_MAX}, Case{5e9f, UINT32_MAX}})
        EXPECT_EQ(sampleCount(c.in), c.out) << c.in;
}
