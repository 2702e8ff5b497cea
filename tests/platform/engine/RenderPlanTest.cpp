#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "platform/audio/ChannelView.h"
#include "platform/engine/Engine.h"
#include "platform/units/Status.h"
#include "tests/testsupport/platform/engine/Formats.h"
#include "tests/testsupport/platform/units/Busses.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"
#include "tests/testsupport/platform/units/GainUnit.h"

using namespace platform;

namespace {

using testsupport::stereo;

// A source writing a constant; while `hold` is set it stops inside its render call (for at most
// ten seconds, then notes that it gave up) until the test lets it go.
struct HoldingSource {
    std::atomic<bool> hold{false}, inside{false}, gaveUp{false};
    std::atomic<int> calls{0};
    std::shared_ptr<AVAudioSourceNode> node;
    explicit HoldingSource(float value) {
        node = std::make_shared<AVAudioSourceNode>(stereo(), [this, value](bool*, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                                          AudioBufferList* out) -> OSStatus {
            ++calls;
            if (hold.load()) {
                inside = true;
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (hold.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                if (hold.load()) gaveUp = true;
                inside = false;
            }
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                for (uint32_t i = 0; i < frames; ++i) ChannelView{out}[c][i] = value;
            return noErr;
        });
    }
    void waitUntilInside() const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!inside.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    }
};

using testsupport::dc;

// An effect whose render resources can never be allocated.
class UnallocatableUnit : public testsupport::BussedUnit {
public:
    UnallocatableUnit()
        : BussedUnit({kAudioUnitType_Effect, fourCharCode("nall"), fourCharCode("Test"), 0, 0}, stereo()) {}
    void allocateRenderResources() override { throw Error::osStatus(kAudioUnitErr_FailedInitialization, "no memory"); }
};

// An effect that writes silence (the base unit's render code).
class SilentEffect : public testsupport::BussedUnit {
public:
    SilentEffect() : BussedUnit({kAudioUnitType_Effect, fourCharCode("slnt"), fourCharCode("Test"), 0, 0}, stereo()) {}
};

// Renders the unit through its checked entry, as a host would, allocating it first if need be.
OSStatus renderDirectly(AUAudioUnit& unit) {
    if (!unit.renderResourcesAllocated()) unit.allocateRenderResources();
    auto output = AVAudioPCMBuffer::make(stereo(), 256);
    AudioTimeStamp ts;
    ts.mSampleTime = 0;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    return unit.render(nullptr, &ts, 256, 0, output->mutableAudioBufferList(), nullptr);
}

// Sources meet in a mixer before the output; calls of up to 1024 frames.
struct Offline : testsupport::OfflineEngine {
    std::shared_ptr<AVAudioMixerNode> mixer = std::make_shared<AVAudioMixerNode>();
    Offline() : OfflineEngine(1024) { connect(mixer); }
    void add(const std::shared_ptr<AVAudioNode>& source) { connect(source, mixer); }
};

bool uniform(const AVAudioPCMBuffer& b, float* value) {
    *value = b.floatChannelData()[0][0];
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < b.frameLength(); ++i)
            if (b.floatChannelData()[c][i] != *value) return false;
    return true;
}

}  // namespace

TEST(RenderPlan, ASecondRendererIsRefusedWhileOneRenders) {
    Offline o;
    HoldingSource held(0.25f);
    o.add(held.node);
    o.begin();
    auto first = AVAudioPCMBuffer::make(stereo(), 1024);
    auto second = AVAudioPCMBuffer::make(stereo(), 1024);
    held.hold = true;
    AVAudioEngineManualRenderingStatus firstStatus{};
    std::thread renderer([&] { firstStatus = o.engine->renderOffline(256, *first); });
    held.waitUntilInside();
    ASSERT_TRUE(held.inside.load());
    EXPECT_EQ(o.engine->renderOffline(256, *second), AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext);
    EXPECT_EQ(second->frameLength(), 0u);
    OSStatus error = noErr;
    EXPECT_EQ(o.engine->manualRenderingBlock()(256, second->mutableAudioBufferList(), &error),
              AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext);
    EXPECT_EQ(error, kAudioUnitErr_CannotDoInCurrentContext);
    held.hold = false;
    renderer.join();
    EXPECT_FALSE(held.gaveUp.load());
    EXPECT_EQ(firstStatus, AVAudioEngineManualRenderingStatus::success);
    EXPECT_EQ(first->floatChannelData()[1][255], 0.25f);
    EXPECT_EQ(o.engine->manualRenderingSampleTime(), 256);
}

// The engine owns the units it has attached: a direct render call is refused, as a second
// renderer is, until the engine lets go (detach, or the engine's end). Two nodes may share a
// unit; it stays owned while either is attached.
TEST(RenderPlan, SkippingSilenceStopsForWhateverArrivesOnAUnitAndGoesOnOnceItIsTaken) {
    struct Case {
        const char* what;
        // Makes the unit busy; returns an observer's token to remove afterwards (0: none).
        std::function<NSInteger(AUAudioUnit&)> stir;
    };
    const Case cases[] = {
        {"a parameter event",
         [](AUAudioUnit& u) {
             EXPECT_TRUE(u.scheduleParameter(AUEventSampleTimeImmediate, 0, 1, 0.5f));
             return NSInteger(0);
         }},
        {"a discard", [](AUAudioUnit& u) { return u.discardScheduledEvents(), NSInteger(0); }},
        {"a render observer", [](AUAudioUnit& u) { return u.tokenByAddingRenderObserver([](auto...) {}); }},
    };
    for (const auto& c : cases) {
        Offline o;
        auto unit = std::make_shared<SilentEffect>();
        o.add(std::make_shared<AVAudioUnit>(unit));
        o.begin();
        ASSERT_EQ(o.render(256), AVAudioEngineManualRenderingStatus::success);  // takes the sample time's reset
        // Nothing scheduled: skipped, again and again (the second time without visiting the units).
        EXPECT_TRUE(o.engine->skipSilence(256)) << c.what;
        EXPECT_TRUE(o.engine->skipSilence(256)) << c.what;
        const NSInteger token = c.stir(*unit);
        EXPECT_FALSE(o.engine->skipSilence(256)) << c.what;
        EXPECT_FALSE(o.engine->skipSilence(256)) << c.what;
        ASSERT_EQ(o.render(256), AVAudioEngineManualRenderingStatus::success) << c.what;
        if (token) {
            EXPECT_FALSE(o.engine->skipSilence(256)) << c.what << ": it still watches";
            unit->removeRenderObserver(token);
        }
        EXPECT_TRUE(o.engine->skipSilence(256)) << c.what;
    }
}

TEST(RenderPlan, AnAttachedUnitRefusesDirectRenderingUntilTheEngineLetsGo) {
    enum Step { attachFirst, attachSecond, startAndRender, detachFirst, detachSecond, endEngine };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        OSStatus direct;
    };
    constexpr OSStatus refused = kAudioUnitErr_CannotDoInCurrentContext;
    const Case cases[] = {
        {"attached", {attachFirst}, refused},
        {"attached and rendering", {attachFirst, startAndRender}, refused},
        {"detached", {attachFirst, detachFirst}, noErr},
        {"detached after rendering", {attachFirst, startAndRender, detachFirst}, noErr},
        {"one of two sharing nodes detached", {attachFirst, attachSecond, startAndRender, detachFirst}, refused},
        {"both sharing nodes detached", {attachFirst, attachSecond, detachFirst, detachSecond}, noErr},
        {"the engine ended", {attachFirst, startAndRender, endEngine}, noErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = std::make_shared<SilentEffect>();
        auto first = std::make_shared<AVAudioUnitEffect>(unit), second = std::make_shared<AVAudioUnitEffect>(unit);
        auto o = std::make_unique<testsupport::OfflineEngine>(1024);
        auto source = dc(0.25f);
        for (Step step : c.steps) {
            switch (step) {
                case attachFirst: o->connect(first); break;
                case attachSecond: o->engine->attach(second); break;
                case startAndRender:
                    o->connect(source, first);
                    o->begin();
                    ASSERT_EQ(o->render(256), AVAudioEngineManualRenderingStatus::success);
                    EXPECT_EQ(o->buffer->floatChannelData()[0][0], 0.0f) << "the effect rendered its silence";
                    EXPECT_TRUE(first->lastRenderTime().has_value());
                    break;
                case detachFirst: o->engine->detach(first); break;
                case detachSecond: o->engine->detach(second); break;
                case endEngine: o.reset(); break;
            }
        }
        EXPECT_EQ(renderDirectly(*unit), c.direct);
    }
}

// A plan calls its units' render code on the checks it made when it was published, for as long
// as nothing they check changes, and once a cycle has found every unit's checks holding and
// nothing queued, the next cycles check only that nothing changed anywhere. Changes made to the
// unit itself under a live plan (no new plan follows them) are each seen at the next call, and
// so are those the graph makes; an event held for a later call is handed over in it though
// nothing arrives in between. One plan of a source, a gain and the output, changed step by step;
// each step renders three calls of 256 frames (the first sees the change, the others run on).
TEST(RenderPlan, AUnitChangedUnderALivePlanIsCheckedAgainAtItsNextCall) {
    AUAudioUnit::registerSubclass<testsupport::GainUnit>(testsupport::gainDescription(), "Test: Gain", 1);
    auto unit = std::static_pointer_cast<testsupport::GainUnit>(AUAudioUnit::instantiate(testsupport::gainDescription()));
    auto gain = std::make_shared<AVAudioUnitEffect>(unit);
    testsupport::OfflineEngine o(256);
    auto source = dc(0.5f);
    o.connect(gain);
    o.connect(source, gain);
    o.begin();
    std::atomic<int> observed{0};
    NSInteger token = 0;
    auto gainAt = [&](AUEventSampleTime when, AUValue value) {
        unit->scheduleParameter(when, 0, testsupport::GainUnit::kGain, value);
    };
    using Status = AVAudioEngineManualRenderingStatus;
    struct Step {
        const char* name;
        std::function<void()> change;
        Status status;
        float first, later;  // every sample of every channel, in the first call and the others
        int observed;        // pre- and post-render calls so far
    };
    const Step steps[] = {
        {"as published", [] {}, Status::success, 0.5f, 0.5f, 0},
        {"a gain scheduled", [&] { gainAt(AUEventSampleTimeImmediate, 2); }, Status::success, 1.0f, 1.0f, 0},
        {"a gain scheduled for the second call",
         [&] { gainAt(o.engine->manualRenderingSampleTime() + 256, 0.5f); }, Status::success, 1.0f, 0.25f, 0},
        {"bypassed", [&] { gain->setBypass(true); }, Status::success, 0.5f, 0.5f, 0},
        {"no longer bypassed", [&] { gain->setBypass(false); }, Status::success, 0.25f, 0.25f, 0},
        {"deallocated", [&] { unit->deallocateRenderResources(); }, Status::error, 0.0f, 0.0f, 0},
        {"allocated again", [&] { unit->allocateRenderResources(); }, Status::success, 0.5f, 0.5f, 0},
        {"watched", [&] { token = unit->tokenByAddingRenderObserver([&](auto...) { ++observed; }); }, Status::success,
         0.5f, 0.5f, 6},
        {"no longer watched", [&] { unit->removeRenderObserver(token); }, Status::success, 0.5f, 0.5f, 6},
        {"its input reconnected in mono", [&] { o.engine->connect(source, gain, *AVAudioFormat::standard(44100, 1)); },
         Status::success, 0.5f, 0.5f, 6},
        {"detached", [&] { o.engine->detach(gain); }, Status::success, 0.0f, 0.0f, 6},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        for (int call = 0; call < 3; ++call) {
            SCOPED_TRACE(call);
            EXPECT_EQ(o.render(256), step.status);
            const float value = call == 0 ? step.first : step.later;
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < 256; ++i)
                    ASSERT_EQ(o.buffer->floatChannelData()[c][i], value) << c << ", " << i;
        }
        EXPECT_EQ(observed.load(), step.observed);
    }
    EXPECT_EQ(renderDirectly(*unit), noErr) << "the engine let go of the unit";
}

// A unit one engine renders cannot be attached to a second through another node: the attach
// is refused and leaves the node free; once the first engine lets go, the second may have it.
TEST(RenderPlan, TwoEnginesCannotBothOwnAUnit) {
    auto unit = std::make_shared<SilentEffect>();
    auto first = std::make_shared<AVAudioUnitEffect>(unit), second = std::make_shared<AVAudioUnitEffect>(unit);
    testsupport::OfflineEngine a(1024), b(1024);
    a.connect(first);
    a.connect(dc(0.25f), first);
    EXPECT_THROW(b.engine->attach(second), Error);
    EXPECT_EQ(second->engine(), nullptr);
    const auto& attached = b.engine->attachedNodes();
    EXPECT_EQ(std::count(attached.begin(), attached.end(), second), 0);
    a.begin();
    EXPECT_EQ(a.render(256), AVAudioEngineManualRenderingStatus::success) << "the first engine still renders it";
    EXPECT_EQ(renderDirectly(*unit), kAudioUnitErr_CannotDoInCurrentContext);

    a.engine->detach(first);
    b.connect(second);
    b.begin();
    EXPECT_EQ(b.render(256), AVAudioEngineManualRenderingStatus::success);
    EXPECT_EQ(second->engine(), b.engine);
    EXPECT_EQ(renderDirectly(*unit), kAudioUnitErr_CannotDoInCurrentContext);
}

// Two host threads render as fast as they can while the graph changes under them: every answer
// is a whole buffer of one plan or a refusal, never a mix of two cycles or a freed plan.
// 2 x 2000 calls of 128 frames.
TEST(RenderPlan, TwoRenderingThreadsAndGraphEditsNeverShareACycle) {
    Offline o;
    o.add(dc(0.25f));
    auto toggled = dc(0.5f);
    o.engine->attach(toggled);
    o.begin();
    auto block = o.engine->manualRenderingBlock();
    std::atomic<int> refused{0}, rendered{0}, wrong{0};
    auto host = [&] {
        auto buffer = AVAudioPCMBuffer::make(stereo(), 128);
        buffer->setFrameLength(128);
        for (int i = 0; i < 2000; ++i) {
            OSStatus error = noErr;
            auto status = block(128, buffer->mutableAudioBufferList(), &error);
            if (status == AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext) {
                ++refused;
                continue;
            }
            float v = 0;
            if (status != AVAudioEngineManualRenderingStatus::success || error != noErr || !uniform(*buffer, &v) ||
                (v != 0.25f && v != 0.75f))
                ++wrong;
            ++rendered;
        }
    };
    std::thread a(host), b(host);
    for (int i = 0; i < 200; ++i) {
        o.engine->connect(toggled, {AVAudioConnectionPoint(o.mixer, 1)}, 0, stereo());
        o.engine->disconnectNodeOutput(toggled);
    }
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(rendered.load() + refused.load(), 4000);
    EXPECT_EQ(o.engine->manualRenderingSampleTime(), int64_t(rendered.load()) * 128);
}

TEST(RenderPlan, AUnitThatCannotAllocateRendersSilenceAndPullsNothing) {
    Offline o;
    o.add(dc(0.25f));
    o.begin();
    std::atomic<int> upstreamCalls{0};
    auto upstream = dc(0.5f, &upstreamCalls);
    auto failing = std::make_shared<AVAudioUnitEffect>(std::make_shared<UnallocatableUnit>());
    o.engine->attach(upstream);
    o.engine->attach(failing);
    o.engine->connect(upstream, failing, stereo());
    o.engine->connect(failing, o.mixer, stereo());
    auto buffer = AVAudioPCMBuffer::make(stereo(), 512);
    ASSERT_EQ(o.engine->renderOffline(512, *buffer), AVAudioEngineManualRenderingStatus::success);
    float v = 0;
    EXPECT_TRUE(uniform(*buffer, &v));
    EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(upstreamCalls.load(), 0);
    EXPECT_TRUE(failing->lastRenderTime().has_value()) << "it is in the plan, as silence";
}

// An effect that pulls its input only while `pulls` is set, and otherwise writes silence.
class GateEffect : public testsupport::BussedUnit {
public:
    std::atomic<bool> pulls{true};
    GateEffect() : BussedUnit({kAudioUnitType_Effect, fourCharCode("gate"), fourCharCode("Test"), 0, 0}, stereo()) {}
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock* pull) noexcept -> OSStatus {
            if (pull && pulls.load()) return (*pull)(flags, ts, frames, 0, out);
            ChannelView(out).clear(frames);
            return noErr;
        };
    }
};

// A node's render time is that of the last cycle it rendered in: a cycle that leaves it out
// neither stamps it nor makes it read as rendered.
TEST(RenderPlan, ANodeCarriesTheTimeOfTheLastCycleItRenderedIn) {
    constexpr AVAudioFrameCount kFrames = 256;
    struct Case {
        const char* name;
        std::vector<bool> pulled;   // whether the gate pulls the source, cycle by cycle
        std::optional<int64_t> source;  // the source's last sample time then
    };
    const Case cases[] = {
        {"never pulled", {false, false}, std::nullopt},
        {"pulled in every cycle", {true, true, true}, 2 * kFrames},
        {"pulled, then left out", {true, false, false}, 0},
        {"left out, then pulled", {false, true, false}, kFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::OfflineEngine o(kFrames);
        auto unit = std::make_shared<GateEffect>();
        auto gate = std::make_shared<AVAudioUnitEffect>(unit);
        auto source = dc(0.5f);
        o.connect(gate);
        o.connect(source, gate);
        o.begin();
        for (bool pulled : c.pulled) {
            unit->pulls = pulled;
            ASSERT_EQ(o.render(kFrames), AVAudioEngineManualRenderingStatus::success);
            EXPECT_EQ(o.buffer->floatChannelData()[0][0], pulled ? 0.5f : 0.0f);
        }
        const auto last = int64_t(kFrames * (c.pulled.size() - 1));
        for (const auto& node : {std::shared_ptr<AVAudioNode>(gate), std::shared_ptr<AVAudioNode>(o.engine->outputNode())}) {
            auto time = node->lastRenderTime();
            ASSERT_TRUE(time.has_value());
            EXPECT_EQ(time->sampleTime(), last);
            EXPECT_EQ(time->sampleRate(), 44100);
        }
        auto time = source->lastRenderTime();
        ASSERT_EQ(time.has_value(), c.source.has_value());
        if (time) {
            EXPECT_EQ(time->sampleTime(), *c.source);
        }
    }
}

// While a host thread renders, the engine is stopped, taken out of manual rendering and put back
// (the flag and the maximum frame count change under the host's checks). 200 rounds.
TEST(RenderPlan, ManualRenderingSwitchesWhileAHostThreadRenders) {
    Offline o;
    o.add(dc(0.25f));
    o.begin();
    auto block = o.engine->manualRenderingBlock();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, rendered{0};
    std::thread host([&] {
        auto buffer = AVAudioPCMBuffer::make(stereo(), 1024);
        buffer->setFrameLength(256);
        while (!stop.load()) {
            OSStatus error = noErr;
            auto status = block(256, buffer->mutableAudioBufferList(), &error);
            if (status != AVAudioEngineManualRenderingStatus::success) continue;
            float v = 0;
            // A cycle may see the plan of a stopped engine (nothing) or the running one.
            if (!uniform(*buffer, &v) || (v != 0.25f && v != 0.0f)) ++wrong;
            ++rendered;
        }
    });
    for (int round = 0; round < 200; ++round) {
        o.engine->stop();
        o.engine->disableManualRenderingMode();
        o.engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(), round % 2 ? 512 : 1024);
        o.engine->start();
        if (round % 50 == 0)
            for (int i = 0; i < 1000 && rendered.load() == 0; ++i) std::this_thread::yield();
    }
    stop = true;
    host.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(o.engine->isInManualRenderingMode());
}

// The render thread stops inside a cycle: graph edits and queries still answer at once, and a
// detach of a node that the held cycle renders waits (without holding up the others) until the
// render thread lets go, before it releases the node's render resources.
TEST(EngineLocking, AStalledRenderThreadHoldsUpNoGraphCall) {
    Offline o;
    HoldingSource held(0.25f);
    o.add(held.node);
    auto fed = dc(0.1f);
    o.add(fed);
    o.begin();
    ASSERT_TRUE(fed->auAudioUnit()->renderResourcesAllocated());
    held.hold = true;
    auto buffer = AVAudioPCMBuffer::make(stereo(), 1024);
    std::thread renderer([&] { o.engine->renderOffline(256, *buffer); });
    held.waitUntilInside();
    ASSERT_TRUE(held.inside.load());

    auto extra = dc(0.5f);
    o.engine->attach(extra);
    o.engine->connect(extra, o.mixer, stereo());
    EXPECT_EQ(o.engine->outputConnectionPoints(extra, 0).size(), 1u);
    o.engine->disconnectNodeOutput(extra);
    o.mixer->installTap(0, 256, std::nullopt, [](auto, auto) {});
    o.mixer->removeTap(0);

    std::atomic<bool> detached{false};
    std::thread detacher([&] {
        o.engine->detach(fed);
        detached = true;
    });
    for (int i = 0; i < 100000 && fed->engine(); ++i) std::this_thread::yield();
    EXPECT_EQ(fed->engine(), nullptr);
    EXPECT_TRUE(o.engine->inputConnectionPoint(o.mixer, 0).has_value()) << "reads go on while detach waits";
    EXPECT_FALSE(detached.load()) << "the render thread still holds the node";
    EXPECT_TRUE(fed->auAudioUnit()->renderResourcesAllocated());

    held.hold = false;
    renderer.join();
    detacher.join();
    EXPECT_FALSE(held.gaveUp.load()) << "a graph call waited for the render thread";
    EXPECT_TRUE(detached.load());
    EXPECT_FALSE(fed->auAudioUnit()->renderResourcesAllocated());
}

// One thread attaches and detaches a node while another installs and removes taps on it: the
// node's engine is read and written from both (the thread sanitizer checks). 500 rounds.
TEST(EngineLocking, TapsComeAndGoWhileTheNodeIsAttachedAndDetached) {
    Offline o;
    o.begin();
    auto node = dc(0.25f);
    std::atomic<bool> stop{false};
    std::thread tapper([&] {
        while (!stop.load()) {
            node->installTap(0, 128, std::nullopt, [](auto, auto) {});
            node->removeTap(0);
        }
    });
    auto buffer = AVAudioPCMBuffer::make(stereo(), 1024);
    for (int round = 0; round < 500; ++round) {
        o.add(node);
        o.engine->renderOffline(64, *buffer);
        o.engine->detach(node);
    }
    stop = true;
    tapper.join();
    EXPECT_EQ(node->engine(), nullptr);
}

// Reconnecting an allocated unit in another format while the engine renders: the unit is
// reallocated in the new format and heard again.
TEST(EngineLocking, AUnitChangesFormatWhileTheEngineRuns) {
    Offline o;
    auto source = dc(0.25f);
    o.add(source);
    o.begin();
    auto buffer = AVAudioPCMBuffer::make(stereo(), 1024);
    ASSERT_EQ(o.engine->renderOffline(128, *buffer), AVAudioEngineManualRenderingStatus::success);
    EXPECT_EQ(buffer->floatChannelData()[0][0], 0.25f);
    auto mono = *AVAudioFormat::standard(44100, 1);
    o.engine->connect(source, o.mixer, 0, 0, mono);
    EXPECT_EQ(source->outputFormat(0), mono);
    EXPECT_TRUE(source->auAudioUnit()->renderResourcesAllocated());
    ASSERT_EQ(o.engine->renderOffline(128, *buffer), AVAudioEngineManualRenderingStatus::success);
    EXPECT_EQ(buffer->floatChannelData()[1][127], 0.25f) << "mono reaches both channels";
}
