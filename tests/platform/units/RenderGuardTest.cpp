/*
 * Checks who may enter a unit's render call and what becomes of the events queued for it. The
 * concurrent tests share one handshake on HeldUnit: set hold, start a render thread, wait for
 * inside, act while that call is parked, then clear hold and join. The ownership tests claim and
 * release a unit and compare the status of direct renders, owner renders and renders with a pass.
 * The last test fills the event queue without rendering and then drains a queue of its own in
 * short calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/audio/ChannelView.h"
#include "platform/units/RenderDriver.h"
#include "platform/units/Status.h"
#include "tests/testsupport/platform/units/GainUnit.h"

using namespace platform;

namespace {

// An instrument whose render code holds the call until told to go on, counting the MIDI it sees.
class HeldUnit : public AUAudioUnit {
public:
    // One stereo output bus at 48 kHz and no input bus, so rendering needs nothing to pull from.
    HeldUnit(const AudioComponentDescription& d, AudioComponentInstantiationOptions o) : AUAudioUnit(d, o) {
        setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(
            this, AUAudioUnitBusType::output,
            std::vector{std::make_shared<AUAudioUnitBus>(*AVAudioFormat::standard(48000, 2))}));
    }
    // The returned callable captures this, so it may be called only while the unit exists.
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock*) noexcept {
            // Events form a list linked through head.next, null when there are none. They are
            // counted before the wait, so the count is settled by the time inside becomes true.
            for (const AURenderEvent* e = events; e; e = e->head.next) seen.fetch_add(1);
            // Raised before the wait loop: a thread that sees it true knows this call has entered
            // and will stay until hold is cleared.
            inside.store(true);
            while (hold.load()) std::this_thread::yield();
            inside.store(false);
            ChannelView(out).clear(frames);
            return noErr;
        };
    }
    // Atomic because the controlling thread and the render thread touch them at the same time.
    // With hold left false a render passes straight through.
    std::atomic<bool> hold{false}, inside{false};
    std::atomic<int> seen{0};
};

// Registration and instantiation both use this description, which is how the instance made is a
// HeldUnit and the downcasts to it are valid.
AudioComponentDescription heldDescription() {
    return {kAudioUnitType_MusicDevice, fourCharCode("held"), fourCharCode("Test"), 0, 0};
}

}  // namespace

TEST(RenderGuard, ASecondConcurrentRendererIsRefusedAndTheQueueKeepsWorking) {
    AUAudioUnit::registerSubclass<HeldUnit>(heldDescription(), "Test: Held", 1);
    auto unit = std::static_pointer_cast<HeldUnit>(AUAudioUnit::instantiate(heldDescription()));
    unit->allocateRenderResources();
    auto output = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 512);
    // Renders 64 frames at a given sample time. It runs on two threads at once, so all it shares
    // between calls is the unit; the time stamp is local and each caller brings its own buffer.
    auto renderAt = [&](double sampleTime, AudioBufferList* list) {
        AudioTimeStamp ts;
        ts.mSampleTime = sampleTime;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        return unit->render(nullptr, &ts, 64, 0, list, nullptr);
    };
    // Set before the thread starts. Otherwise the first render could finish before the second one
    // is tried, and nothing would be refused.
    unit->hold.store(true);
    // Starts at a value other than noErr, so the later check shows that the render really
    // returned. It is read only after the join.
    OSStatus first = -1;
    auto otherOutput = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 512);
    std::thread renderer([&] { first = renderAt(0, otherOutput->mutableAudioBufferList()); });
    while (!unit->inside.load()) std::this_thread::yield();
    // The call has to return at once with an error: hold is cleared only afterwards, so a call
    // that waited for the first renderer would never end.
    EXPECT_EQ(renderAt(0, output->mutableAudioBufferList()), kAudioUnitErr_CannotDoInCurrentContext);
    unit->hold.store(false);
    renderer.join();
    EXPECT_EQ(first, noErr);

    // The single-consumer queue was never entered twice: scheduling and delivery go on.
    const uint8_t on[3] = {0x90, 60, 100};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(unit->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, on));
    ASSERT_EQ(renderAt(64, output->mutableAudioBufferList()), noErr);
    // The first render had no events queued, so all ten counted here came in the single 64-frame
    // call at sample time 64.
    EXPECT_EQ(unit->seen.load(), 10);
    unit->deallocateRenderResources();
}

// An owner (an engine) claims a unit; from then on only the owner renders it, and any other
// caller is refused as a second thread is. Each case runs its claims and releases on a fresh
// unit, then renders directly and as each owner.
TEST(RenderGuard, AClaimedUnitRendersOnlyForItsOwner) {
    AUAudioUnit::registerSubclass<HeldUnit>(heldDescription(), "Test: Held", 1);
    // Only the addresses of these ints serve as owner identities.
    int ownerA = 1, ownerB = 2;
    enum Op { claimA, claimB, releaseA, releaseB };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        // Read only when the case ends in a claim; in the other rows it has no effect.
        bool lastClaimTaken;  // when the last op is a claim
        OSStatus direct, asA, asB;
    };
    constexpr OSStatus refused = kAudioUnitErr_CannotDoInCurrentContext;
    const Case cases[] = {
        {"nobody owns it", {}, true, noErr, refused, refused},
        {"owned", {claimA}, true, refused, noErr, refused},
        {"claimed again by its owner", {claimA, claimA}, true, refused, noErr, refused},
        {"a second owner is refused", {claimA, claimB}, false, refused, noErr, refused},
        {"only the owner lets go", {claimA, releaseB}, true, refused, noErr, refused},
        {"let go", {claimA, releaseA}, true, noErr, refused, refused},
        {"owned by the next after a release", {claimA, releaseA, claimB}, true, refused, refused, noErr},
    };
    // Claims stay with a unit, so each row gets a new one. In every row exactly one of the three
    // callers gets noErr: after claimA, releaseA, claimB the direct call and A are refused and B
    // renders.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = AUAudioUnit::instantiate(heldDescription());
        unit->allocateRenderResources();
        // Keeps the result of the latest claim only. For claimA, claimB it is first true and then
        // false, the refusal the row expects.
        bool taken = true;
        for (Op op : c.ops) {
            if (op == claimA) taken = unit->claimRenderer(&ownerA);
            if (op == claimB) taken = unit->claimRenderer(&ownerB);
            if (op == releaseA) unit->releaseRenderer(&ownerA);
            if (op == releaseB) unit->releaseRenderer(&ownerB);
        }
        // The empty row is ruled out first, because back() on an empty vector is undefined.
        if (!c.ops.empty() && (c.ops.back() == claimA || c.ops.back() == claimB)) {
            EXPECT_EQ(taken, c.lastClaimTaken);
        }
        auto output = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 64);
        AudioTimeStamp ts;
        ts.mSampleTime = 0;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(unit->render(nullptr, &ts, 64, 0, output->mutableAudioBufferList(), nullptr), c.direct);
        EXPECT_EQ(unit->renderAsOwner(&ownerA, &flags, &ts, 64, output->mutableAudioBufferList(), nullptr), c.asA);
        EXPECT_EQ(unit->renderAsOwner(&ownerB, &flags, &ts, 64, output->mutableAudioBufferList(), nullptr), c.asB);
        EXPECT_EQ(unit->isRenderedBy(&ownerA), c.asA == noErr);
        // The owner's entry still checks the unit's state.
        unit->deallocateRenderResources();
        // Picks whoever holds the claim; rows where nobody does are skipped. The error is about
        // missing resources and not about ownership, so the claim is still held after
        // deallocation.
        const int* owner = c.asA == noErr ? &ownerA : &ownerB;
        if (c.asA == noErr || c.asB == noErr) {
            EXPECT_EQ(unit->renderAsOwner(owner, &flags, &ts, 64, output->mutableAudioBufferList(), nullptr),
                      kAudioUnitErr_Uninitialized);
        }
    }
}

// An owner's pass stands in for renderAsOwner's checks only while nothing they check changes:
// after any such change the call does the whole work (refusing what it refuses, calling the
// observers, handing over the events) and takes the pass again, and every such change moves the
// process's count of them on. Each case changes a fresh unit after its pass was taken, then
// renders once with the pass.
TEST(RenderGuard, AnOwnersPassHoldsOnlyWhileWhatItChecksStaysAsItWas) {
    AUAudioUnit::registerSubclass<HeldUnit>(heldDescription(), "Test: Held", 1);
    int owner = 1, other = 2;
    std::atomic<int> observed{0};
    const uint8_t on[3] = {0x90, 60, 100};
    // What the pass holds after the render: none is state 0, same is the state taken before the
    // change, renewed is a non-zero state that differs from it.
    enum After { none, same, renewed };
    struct Case {
        const char* name;
        std::function<void(HeldUnit&)> change;
        OSStatus status;
        After after;  // the pass the call leaves behind
        int observed, events;
    };
    // A renewed pass does not mean a successful render: with the limit lowered to 32, the 64-frame
    // call fails but the pass is taken again with the new limit. An observer that stays leaves no
    // pass and is called twice for the one render. A scheduled event changes nothing the pass
    // covers and is still delivered.
    const Case cases[] = {
        {"nothing changed", [](HeldUnit&) {}, noErr, same, 0, 0},
        {"deallocated", [](HeldUnit& u) { u.deallocateRenderResources(); }, kAudioUnitErr_Uninitialized, none, 0, 0},
        {"allocated again", [](HeldUnit& u) { u.deallocateRenderResources(), u.allocateRenderResources(); }, noErr, renewed, 0, 0},
        {"allocated again for fewer frames",
         [](HeldUnit& u) { u.deallocateRenderResources(), u.setMaximumFramesToRender(32), u.allocateRenderResources(); },
         kAudioUnitErr_TooManyFramesToProcess, renewed, 0, 0},
        {"let go by its owner", [&](HeldUnit& u) { u.releaseRenderer(&owner); }, kAudioUnitErr_CannotDoInCurrentContext, none, 0, 0},
        {"let go and claimed by another",
         [&](HeldUnit& u) { u.releaseRenderer(&owner), u.claimRenderer(&other); }, kAudioUnitErr_CannotDoInCurrentContext, none, 0, 0},
        {"an observer added", [&](HeldUnit& u) { u.tokenByAddingRenderObserver([&](auto...) { ++observed; }); }, noErr, none, 2, 0},
        {"an observer added and removed",
         [&](HeldUnit& u) { u.removeRenderObserver(u.tokenByAddingRenderObserver([&](auto...) { ++observed; })); }, noErr, renewed, 0, 0},
        {"an event scheduled", [&](HeldUnit& u) { u.scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, on); }, noErr, same, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = std::static_pointer_cast<HeldUnit>(AUAudioUnit::instantiate(heldDescription()));
        unit->allocateRenderResources();
        EXPECT_EQ(unit->ownerPass(&owner).state, 0u) << "a pass for a unit nobody claimed";
        ASSERT_TRUE(unit->claimRenderer(&owner));
        EXPECT_EQ(unit->ownerPass(&other).state, 0u) << "a pass for another owner";
        AUAudioUnit::OwnerPass pass = unit->ownerPass(&owner);
        ASSERT_NE(pass.state, 0u);
        // Kept as a copy, since renderWithPass takes pass by reference and may replace it.
        const AUAudioUnit::OwnerPass taken = pass;
        observed = 0;
        // Read immediately before the change, so any difference afterwards comes from the change
        // and not from the setup or the claim.
        const uint64_t changes = AUAudioUnit::renderStateChanges();
        c.change(*unit);
        EXPECT_EQ(AUAudioUnit::renderStateChanges() != changes, c.after != same)
            << "the process's count moves with every change a pass vouches for";
        auto output = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 64);
        AudioTimeStamp ts;
        ts.mSampleTime = 0;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(unit->renderWithPass(pass, &owner, &flags, &ts, 64, output->mutableAudioBufferList(), nullptr), c.status);
        EXPECT_EQ(pass.state != 0, c.after != none);
        if (c.after != none) {
            // A pass asked for now must have the same state as the one the call left, even where
            // the render itself was refused.
            EXPECT_EQ(pass.state, unit->ownerPass(&owner).state) << "the pass vouches for the unit as it is";
            EXPECT_EQ(pass.frames, unit->maximumFramesToRender());
        }
        if (c.after == same) {
            EXPECT_EQ(pass.state, taken.state);
        }
        if (c.after == renewed) {
            EXPECT_NE(pass.state, taken.state);
        }
        EXPECT_EQ(observed.load(), c.observed);
        // The unit is new in each row, so this counts the events of this one render.
        EXPECT_EQ(unit->seen.load(), c.events);
        unit->deallocateRenderResources();
    }
}

// A claim never lands while a direct render is in flight: it waits for the call to end.
TEST(RenderGuard, AClaimWaitsOutADirectRenderInFlight) {
    AUAudioUnit::registerSubclass<HeldUnit>(heldDescription(), "Test: Held", 1);
    auto unit = std::static_pointer_cast<HeldUnit>(AUAudioUnit::instantiate(heldDescription()));
    unit->allocateRenderResources();
    auto output = AVAudioPCMBuffer::make(unit->outputBusses()[0]->format(), 64);
    unit->hold.store(true);
    OSStatus rendered = -1;
    std::thread renderer([&] {
        AudioTimeStamp ts;
        ts.mSampleTime = 0;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        rendered = unit->render(nullptr, &ts, 64, 0, output->mutableAudioBufferList(), nullptr);
    });
    while (!unit->inside.load()) std::this_thread::yield();
    // The address is the owner's identity; the value does not matter.
    const int owner = 0;
    std::atomic<bool> claimed{false};
    std::thread claimer([&] { claimed.store(unit->claimRenderer(&owner)); });
    std::this_thread::yield();
    EXPECT_FALSE(claimed.load()) << "claimed while the render call was still inside the unit";
    // Must come before the joins: the renderer spins until hold is cleared, and the claim in turn
    // waits for the renderer.
    unit->hold.store(false);
    renderer.join();
    claimer.join();
    EXPECT_EQ(rendered, noErr);
    EXPECT_TRUE(claimed.load());
    EXPECT_TRUE(unit->isRenderedBy(&owner));
}

TEST(RenderGuard, AFloodIsSpreadOverShortCallsAndDropsAreReported) {
    AUAudioUnit::registerSubclass<testsupport::GainUnit>(testsupport::gainDescription(), "Test: Gain", 1);
    auto unit = std::static_pointer_cast<testsupport::GainUnit>(AUAudioUnit::instantiate(testsupport::gainDescription()));
    // The driver is not asked to render in this test, so nothing empties the queue while it is
    // being filled.
    UnitRenderDriver driver(unit);
    const uint8_t on[3] = {0x90, 60, 100};
    size_t accepted = 0, refused = 0;
    // The conditional selects which counter the increment applies to. With room for kCapacity
    // events, the first kCapacity attempts are accepted and the last 100 refused.
    for (size_t i = 0; i < RenderEventQueue::kCapacity + 100; ++i)
        (unit->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, on) ? accepted : refused)++;
    EXPECT_EQ(accepted, RenderEventQueue::kCapacity);
    EXPECT_EQ(refused, 100u);
    EXPECT_EQ(unit->droppedEventCount(), 100u);
    EXPECT_FALSE(unit->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 0, on)) << "an empty message is not scheduled";

    // Short calls take a bounded share each; nothing accepted is lost.
    RenderEventQueue queue;
    // The values count up from 0, so order, loss and repetition can all be seen from them at the
    // other end.
    for (size_t i = 0; i < RenderEventQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.scheduleParameter(AUEventSampleTimeImmediate, 0, 0, float(i)));
    size_t delivered = 0, calls = 0;
    float last = -1;
    bool ordered = true;
    // Each round moves on by the 64 frames it took. The limit of 1000 calls ends the loop if
    // events were lost, so that the count check fails instead of the test hanging.
    for (int64_t time = 0; delivered < RenderEventQueue::kCapacity && calls < 1000; time += 64, ++calls) {
        size_t n = 0;
        for (const AURenderEvent* e = queue.take(time, 64); e; e = e->head.next, ++n) {
            // The comparison is strict, so a repeated event counts as out of order too. Starting
            // at -1 lets the first value, 0, pass.
            if (e->parameter.value <= last) ordered = false;
            last = e->parameter.value;
        }
        EXPECT_LE(n, RenderEventQueue::dueLimit(64));
        delivered += n;
    }
    EXPECT_EQ(delivered, RenderEventQueue::kCapacity);
    EXPECT_TRUE(ordered);
    // More than one call was needed, so the share per call did hold the flood back.
    EXPECT_GT(calls, 1u);
}
