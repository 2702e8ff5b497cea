// Automation curves, the render observer that schedules automation events, and automation of a
// node's parameters heard through the engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/AudioEngine.h"
#include "nodes/Fader.h"
#include "nodes/ParameterAutomation.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"

using namespace tessaly;
using namespace testsupport;

namespace {

struct Scheduled {
    platform::AUEventSampleTime time;
    platform::AUAudioFrameCount frames;
    platform::AUParameterAddress address;
    AUValue value;
};

// An observer over a recording schedule block, called for consecutive buffers.
struct ObserverRun {
    explicit ObserverRun(const std::vector<AutomationEvent>& events, double start = 0, double rate = 44100) {
        scheduled.reserve(64);
        observer = ParameterAutomationGetRenderObserver(
            7,
            [this](platform::AUEventSampleTime t, platform::AUAudioFrameCount n, platform::AUParameterAddress a,
                   AUValue v) { scheduled.push_back({t, n, a, v}); },
            rate, start, events.data(), events.size());
    }
    void call(double sampleTime, uint32_t frames = 512,
              platform::AudioUnitRenderActionFlags flags = platform::kAudioUnitRenderAction_PreRender) {
        platform::AudioTimeStamp ts;
        ts.mSampleTime = sampleTime;
        observer(flags, &ts, frames, 0);
    }
    platform::AURenderObserver observer;
    std::vector<Scheduled> scheduled;
};

}  // namespace

TEST(AutomationCurve, EvaluatesShapedSegmentsIntoSteps) {
    using P = ParameterAutomationPoint;
    struct Case {
        const char* what;
        std::vector<P> points;
        float initial, resolution;
        std::vector<AutomationEvent> expected;
    };
    const float r75 = 1 - std::sqrt(0.75f), r5 = 1 - std::sqrt(0.5f), r25 = 1 - std::sqrt(0.25f);
    const Case cases[] = {
        {"linear points pass unchanged", {P(0.5f, 0, 0.1f), P(1, 0.3f, 0.2f)}, 0, 0.25f,
         {{0.5f, 0, 0.1f}, {1, 0.3f, 0.2f}}},
        {"taper 2, skew 0", {P(1, 0, 1, 2, 0)}, 0, 0.25f,
         {{0.0625f, 0, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.5625f, 0.5f, 0.25f}, {1, 0.75f, 0.25f}}},
        {"taper 2, skew 1", {P(1, 0, 1, 2, 1)}, 0, 0.25f,
         {{r75, 0, 0.25f}, {r5, 0.25f, 0.25f}, {r25, 0.5f, 0.25f}, {1, 0.75f, 0.25f}}},
        {"taper 1 is a straight line cut into steps", {P(2, 0, 1, 1, 0.5f)}, 1, 0.5f,
         {{1.5f, 0, 0.5f}, {2, 0.5f, 0.5f}}},
        // The first segment ends before its first step: nothing, and the next starts from 0.
        {"a segment of no steps emits nothing", {P(5, 0, 0.1f, 2, 0), P(1, 0.1f, 1, 2, 0)}, 0, 0.25f,
         {{0.0625f, 0.1f, 0.25f}, {0.25f, 0.35f, 0.25f}, {0.5625f, 0.6f, 0.25f}, {1, 0.85f, 0.25f}}},
        {"a shaped segment ends where the next begins", {P(1, 0, 1, 2, 0), P(0, 0.5f, 0)}, 0, 0.25f,
         {{0.0625f, 0, 0.25f}, {0.25f, 0.25f, 0.25f}, {0, 0.5f, 0}}},
        {"a shaped segment of no length jumps", {P(3, 0.5f, 0, 2, 0)}, 0, 0.25f, {{3, 0.5f, 0}}},
    };
    for (const Case& c : cases) {
        const auto got = AutomationCurve(c.points).evaluate(c.initial, c.resolution);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].targetValue, c.expected[i].targetValue, 1e-5) << c.what << " " << i;
            EXPECT_NEAR(got[i].startTime, c.expected[i].startTime, 1e-6) << c.what << " " << i;
            EXPECT_NEAR(got[i].rampDuration, c.expected[i].rampDuration, 1e-6) << c.what << " " << i;
        }
    }
}

TEST(AutomationCurve, RefusesAResolutionThatIsNotAboveZero) {
    const AutomationCurve curve({ParameterAutomationPoint(1, 0, 1, 2, 0)});
    for (float resolution : {0.0f, -0.25f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE(curve.evaluate(0, resolution).empty()) << resolution;
    // A tiny step on a long segment still ends: the count is bounded by the segment.
    EXPECT_EQ(AutomationCurve({ParameterAutomationPoint(1, 0, 1, 2, 0)}).evaluate(0, 0.001f).size(), 1000u);
}

TEST(AutomationCurve, ReplaceSwapsPointsInARangeAndSortsStably) {
    using P = ParameterAutomationPoint;
    const AutomationCurve curve({P(0.1f, 0, 0.1f), P(0.2f, 1, 0.1f), P(0.3f, 2, 0.1f), P(0.4f, 3, 0.1f)});
    const AutomationCurve replaced = curve.replace({1, 2}, {{1.5f, 0.3f}});
    const std::vector<P> expected = {P(0.1f, 0, 0.1f), P(0.3f, 1.5f, 0.01f, 1, 0), P(0.4f, 3, 0.1f)};
    EXPECT_EQ(replaced.points, expected);
    EXPECT_EQ(curve.points.size(), 4u);  // the receiver is unchanged
    // Equal start times: kept points before new ones, new ones in their given order.
    const AutomationCurve ties = curve.replace({5, 6}, {{3, 0.7f}, {0, 0.8f}, {3, 0.9f}});
    ASSERT_EQ(ties.points.size(), 7u);
    EXPECT_EQ(ties.points[0].targetValue, 0.1f);
    EXPECT_EQ(ties.points[1].targetValue, 0.8f);
    EXPECT_EQ(ties.points[4].targetValue, 0.4f);
    EXPECT_EQ(ties.points[5].targetValue, 0.7f);
    EXPECT_EQ(ties.points[6].targetValue, 0.9f);
}

TEST(AutomationObserver, SchedulesAnEventInTheBufferHoldingItsFrameAtItsOffset) {
    ObserverRun run({{0.8f, 0.5f, 0.1f}});
    for (int b = 0; b < 50; ++b) {
        run.call(512.0 * b);
        run.call(512.0 * b, 512, platform::kAudioUnitRenderAction_PostRender);  // only pre-render acts
        if (b < 43) {
            ASSERT_TRUE(run.scheduled.empty()) << b;
        }
    }
    // Frame 22,050 lies in the buffer starting at 22,016 (the 44th), 34 frames in.
    ASSERT_EQ(run.scheduled.size(), 1u);
    EXPECT_EQ(run.scheduled[0].time, platform::AUEventSampleTimeImmediate + 34);
    EXPECT_EQ(run.scheduled[0].frames, 4410u);
    EXPECT_EQ(run.scheduled[0].address, 7u);
    EXPECT_EQ(run.scheduled[0].value, 0.8f);
}

TEST(AutomationObserver, StartsOnTheRenderTimelineAndShortensRampsAlreadyUnderWay) {
    // Automation time 0 at sample 10,000; an event at 0.01 s with a 0.1 s ramp, first seen in a
    // buffer that starts 100 frames after its start.
    ObserverRun run({{0.5f, 0.01f, 0.1f}}, 10000);
    run.call(10000 + 441 + 100);
    ASSERT_EQ(run.scheduled.size(), 1u);
    EXPECT_EQ(run.scheduled[0].time, platform::AUEventSampleTimeImmediate);
    EXPECT_EQ(run.scheduled[0].frames, 4410u - 100u);
}

TEST(AutomationObserver, FinishedEventsCollapseIntoOneImmediateSettingAndTiesKeepTheirOrder) {
    ObserverRun late({{0.2f, 0, 0.1f}, {0.9f, 0.4f, 0.05f}, {0.7f, 0.2f, 0.1f}});
    late.call(44100);
    ASSERT_EQ(late.scheduled.size(), 1u);
    EXPECT_EQ(late.scheduled[0].time, platform::AUEventSampleTimeImmediate);
    EXPECT_EQ(late.scheduled[0].frames, 0u);
    EXPECT_EQ(late.scheduled[0].value, 0.9f);  // the last by start time
    late.call(44100 + 512);
    EXPECT_EQ(late.scheduled.size(), 1u);  // each event once

    // Events with one start time are scheduled in their given order, so the last one wins.
    ObserverRun ties({{0.3f, 0.001f, 0}, {0.6f, 0.001f, 0}, {0.1f, 0.0005f, 0}});
    ties.call(0);
    ASSERT_EQ(ties.scheduled.size(), 3u);
    EXPECT_EQ(ties.scheduled[0].value, 0.1f);
    EXPECT_EQ(ties.scheduled[1].value, 0.3f);
    EXPECT_EQ(ties.scheduled[2].value, 0.6f);
    EXPECT_EQ(ties.scheduled[1].time, ties.scheduled[2].time);
}

TEST(ParameterAutomation, AnAutomatedGainReachesEachTargetAtTheFrameItsEventNames) {
    auto input = std::make_shared<SignalNode>(std::vector<float>(44100, 1.0f));
    auto fader = std::make_shared<Fader>(input);
    AudioEngine engine;
    engine.setOutput(fader);
    ASSERT_TRUE(engine.startTest(1));
    fader->automateGain({{0.5f, 0.25f, 0}, {0, 0.5f, 0.01f}, {1, 0.75f, 0}});
    const auto token = fader->leftGain->renderObserverToken();
    ASSERT_TRUE(token);
    // A second automation replaces the first (it would otherwise schedule as well).
    fader->automateGain({{0.5f, 0.25f, 0}, {0, 0.5f, 0.01f}, {0.25f, 0.75f, 0}});
    auto b = engine.render(1);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->frameLength(), 44100u);
    for (int c = 0; c < 2; ++c) {
        const float* o = b->floatChannelData()[c];
        EXPECT_FLOAT_EQ(o[11024], 1.0f) << c;
        EXPECT_FLOAT_EQ(o[11025], 0.5f) << c;
        EXPECT_FLOAT_EQ(o[22049], 0.5f) << c;
        EXPECT_NEAR(o[22050 + 220], 0.25f, 0.01f) << c;  // the 441-frame ramp to 0, half way
        EXPECT_NEAR(o[22050 + 441], 0.0f, 1e-6) << c;
        EXPECT_FLOAT_EQ(o[33074], 0.0f) << c;
        EXPECT_FLOAT_EQ(o[33075], 0.25f) << c;
    }
    fader->stopAutomation();
    EXPECT_FALSE(fader->leftGain->renderObserverToken());
    EXPECT_FALSE(fader->rightGain->renderObserverToken());
    fader->stopAutomation();  // nothing left to remove
}

TEST(ParameterAutomation, RampFromToGlidesToTheStartThenToTheEnd) {
    Fader f(nullptr);
    UnitRender r(f, {std::vector<float>(50000, 1.0f)});
    ramp(*f.leftGain.param, 0, 1, 1);
    ASSERT_TRUE(r.render(46000));
    const auto& o = r.out[0];
    EXPECT_LT(o[400], 1.0f);
    EXPECT_NEAR(o[882], 0.0f, 2e-3);  // 20 ms in: at the start value
    EXPECT_NEAR(o[882 + 22050], 0.5f, 2e-3);
    EXPECT_NEAR(o[882 + 44100], 1.0f, 1e-4);  // 1.02 s: at the end value
    EXPECT_EQ(r.out[1][30000], 1.0f);  // the other channel untouched
}
