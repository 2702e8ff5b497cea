#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/units/EventQueue.h"
#include "platform/units/RawAPI.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/platform/units/GainUnit.h"

using namespace platform;
using Queue = RenderEventQueue;

namespace {

std::vector<const AURenderEvent*> list(const AURenderEvent* e) {
    std::vector<const AURenderEvent*> out;
    for (; e; e = e->head.next) out.push_back(e);
    return out;
}

constexpr AUEventSampleTime kFarFuture = 1'000'000'000;

// A gain unit whose reset forgets its own state only, without calling the base.
class ForgetfulGain : public testsupport::GainUnit {
public:
    using GainUnit::GainUnit;
    void reset() override {}
};

}  // namespace

TEST(EventQueue, DueEventsArriveWhileFutureEventsFillTheHeldList) {
    Queue queue;
    for (size_t i = 0; i < Queue::kPendingCapacity + 10; ++i) ASSERT_TRUE(queue.scheduleParameter(kFarFuture + AUEventSampleTime(i), 0, 1, 0));
    EXPECT_EQ(queue.take(0, 64), nullptr);
    EXPECT_EQ(queue.pendingCount(), Queue::kPendingCapacity);
    EXPECT_EQ(queue.droppedEventCount(), 10u) << "what found no room is counted";
    // The held list is full, yet an immediate event and one at an absolute time in the call arrive.
    ASSERT_TRUE(queue.scheduleParameter(AUEventSampleTimeImmediate + 5, 0, 2, 0.5f));
    ASSERT_TRUE(queue.scheduleParameter(100, 0, 3, 0.25f));
    auto events = list(queue.take(64, 64));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->parameter.parameterAddress, 2u);
    EXPECT_EQ(events[0]->head.eventSampleTime, 69);
    EXPECT_EQ(events[1]->parameter.parameterAddress, 3u);
    EXPECT_EQ(queue.droppedEventCount(), 10u);
}

TEST(EventQueue, ADiscardForgetsWhatCameBeforeItAndKeepsWhatCameAfter) {
    Queue queue;
    queue.scheduleParameter(kFarFuture, 0, 1, 0);
    queue.scheduleParameter(AUEventSampleTimeImmediate + 1, 0, 2, 0);
    ASSERT_EQ(list(queue.take(0, 64)).size(), 1u);
    ASSERT_EQ(queue.pendingCount(), 1u);
    queue.scheduleParameter(AUEventSampleTimeImmediate, 0, 3, 0);  // queued, not yet taken
    queue.discard();
    queue.scheduleParameter(AUEventSampleTimeImmediate + 2, 0, 4, 0);
    auto events = list(queue.take(64, 64));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->parameter.parameterAddress, 4u);
    EXPECT_EQ(queue.pendingCount(), 0u);
    EXPECT_EQ(queue.take(kFarFuture, 64), nullptr);
    EXPECT_EQ(queue.droppedEventCount(), 0u) << "a discard is not a drop";
}

// Every way a unit is reset forgets its scheduled events, including a unit whose own reset
// override never calls the base.
TEST(EventQueue, ResettingAUnitForgetsItsScheduledEvents) {
    struct Case {
        const char* name;
        bool forgetful;
        void (*reset)(AUAudioUnit&);
    };
    const Case cases[] = {
        {"reset()", false, [](AUAudioUnit& u) { u.reset(); }},
        {"AudioUnitReset", false, [](AUAudioUnit& u) { AudioUnitReset(&u, kAudioUnitScope_Global, 0); }},
        {"AudioUnitReset, override without base", true, [](AUAudioUnit& u) { AudioUnitReset(&u, kAudioUnitScope_Global, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = testsupport::gainDescription();
        std::shared_ptr<testsupport::GainUnit> unit = c.forgetful ? std::make_shared<ForgetfulGain>(d, 0)
                                                                : std::make_shared<testsupport::GainUnit>(d, 0);
        UnitRenderDriver driver(unit);
        const uint8_t note[3] = {0x90, 60, 100};
        unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + 5000, 0, 3, note);  // held for a later call
        ASSERT_EQ(driver.render(512), noErr);
        unit->scheduleMIDIEvent(AUEventSampleTimeImmediate, 0, 3, note);  // queued
        c.reset(*unit);
        driver.setSampleTime(0);  // as the engine's reset rewinds its sample time
        const uint8_t after[3] = {0x80, 61, 0};
        unit->scheduleMIDIEvent(AUEventSampleTimeImmediate + 7, 0, 3, after);
        for (int call = 0; call < 12; ++call) ASSERT_EQ(driver.render(512), noErr);
        ASSERT_EQ(unit->seenCount(), 1u);
        EXPECT_EQ(unit->seen(0).data0, 0x80);
        EXPECT_EQ(unit->seen(0).frameInCall, 7);
    }
}

// Four producers keep the queue full while the render thread takes: no call hands on more than
// one ring's worth, every event a producer got in arrives (nothing due is dropped on the render
// side), and each producer's events keep their order. 4 x 100,000 events, about a second.
TEST(EventQueue, AFloodIsTakenInBoundedCallsAndNoAcceptedEventIsLost) {
    constexpr int kProducers = 4;
    constexpr int kEach = 100'000;
    Queue queue;
    std::atomic<int> running{kProducers};
    std::atomic<size_t> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach;) {
                if (queue.scheduleParameter(AUEventSampleTimeImmediate + (i % 64), 0, AUParameterAddress(p), float(i))) ++i;
                else refused.fetch_add(1, std::memory_order_relaxed);
            }
            running.fetch_sub(1);
        });
    size_t delivered = 0, largest = 0;
    std::vector<float> last(kProducers, -1);
    bool ordered = true;
    AUEventSampleTime time = 0;
    auto takeOne = [&] {
        auto events = list(queue.take(time, 64));
        largest = std::max(largest, events.size());
        // One producer's events of one frame keep their arrival order.
        std::vector<float> lastAt(kProducers * 64, -1);
        for (auto* e : events) {
            size_t p = size_t(e->parameter.parameterAddress);
            auto frame = e->head.eventSampleTime - time;
            float v = e->parameter.value;
            if (frame >= 0 && frame < 64) {
                if (v <= lastAt[p * 64 + size_t(frame)]) ordered = false;
                lastAt[p * 64 + size_t(frame)] = v;
            }
            last[p] = std::max(last[p], v);
        }
        time += 64;
        delivered += events.size();
        return !events.empty();
    };
    while (running.load() > 0) takeOne();
    while (takeOne()) {
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(delivered, size_t(kProducers * kEach));
    EXPECT_LE(largest, Queue::kCapacity);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, std::vector<float>(kProducers, float(kEach - 1)));
    EXPECT_EQ(queue.droppedEventCount(), refused.load()) << "the render side dropped due events";
}

TEST(EventQueue, EventsOfOneCallComeInTimeOrderAndArrivalOrderAmongEqualTimes) {
    // A burst the size of an all-notes-off fanned out to three samplers and more, in random times.
    Queue queue;
    std::mt19937 random(7);
    constexpr size_t kBurst = 1500;
    std::vector<int64_t> times(kBurst);
    for (size_t i = 0; i < kBurst; ++i) {
        times[i] = int64_t(random() % 512);
        const uint8_t off[3] = {0x80, uint8_t(i % 128), uint8_t(i / 128)};
        ASSERT_TRUE(queue.scheduleMIDI(AUEventSampleTimeImmediate + times[i], 0, 3, off));
    }
    auto events = list(queue.take(1000, 512));
    ASSERT_EQ(events.size(), kBurst);
    for (size_t k = 1; k < kBurst; ++k) {
        const auto& a = events[k - 1]->MIDI;
        const auto& b = events[k]->MIDI;
        ASSERT_LE(a.eventSampleTime, b.eventSampleTime) << k;
        if (a.eventSampleTime == b.eventSampleTime) {
            ASSERT_LT(a.data[2] * 128 + a.data[1], b.data[2] * 128 + b.data[1]) << "arrival order, " << k;
        }
    }
    EXPECT_EQ(events.front()->head.eventSampleTime, 1000 + *std::min_element(times.begin(), times.end()));
    EXPECT_EQ(queue.droppedEventCount(), 0u);
}

TEST(EventQueue, LongMessagesArriveWholeUpToTheSlotSize) {
    struct Case {
        size_t length;
        bool arrives;
    };
    for (const Case c : {Case{4, true}, Case{17, true}, Case{Queue::kMaxSysExBytes, true},
                         Case{Queue::kMaxSysExBytes + 1, false}}) {
        SCOPED_TRACE(c.length);
        Queue queue;
        std::vector<uint8_t> message(c.length);
        for (size_t i = 0; i < c.length; ++i) message[i] = uint8_t(i * 7 + 1);
        message.front() = 0xF0;
        message.back() = 0xF7;
        EXPECT_EQ(queue.scheduleMIDI(AUEventSampleTimeImmediate + 3, 2, c.length, message.data()), c.arrives);
        auto events = list(queue.take(0, 64));
        ASSERT_EQ(events.size(), c.arrives ? 1u : 0u);
        EXPECT_EQ(queue.droppedEventCount(), c.arrives ? 0u : 1u);
        if (!c.arrives) continue;
        const auto& e = events[0]->sysEx;
        EXPECT_EQ(e.eventType, AURenderEventType::midiSysEx);
        EXPECT_EQ(e.cable, 2);
        EXPECT_EQ(e.eventSampleTime, 3);
        ASSERT_EQ(e.length, c.length);
        EXPECT_EQ(std::vector<uint8_t>(e.bytes, e.bytes + e.length), message);
    }
}

TEST(EventQueue, LongMessageSlotsAreCountedAndReusedAfterTheCall) {
    Queue queue;
    std::vector<uint8_t> message(600, 0x11);
    auto fill = [&](uint8_t tag) {
        size_t accepted = 0;
        for (size_t i = 0; i < Queue::kSysExSlots + 1; ++i) {
            message[1] = uint8_t(tag + i);
            accepted += queue.scheduleMIDI(AUEventSampleTimeImmediate, 0, message.size(), message.data());
        }
        return accepted;
    };
    EXPECT_EQ(fill(0), Queue::kSysExSlots);
    EXPECT_EQ(queue.droppedEventCount(), 1u);
    auto first = list(queue.take(0, 64));
    ASSERT_EQ(first.size(), Queue::kSysExSlots);
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]->sysEx.bytes[1], uint8_t(i)) << i;
    // The bytes of this call stay untouched until the next take: a producer now finds no slot.
    EXPECT_FALSE(queue.scheduleMIDI(AUEventSampleTimeImmediate, 0, message.size(), message.data()));
    EXPECT_EQ(first[0]->sysEx.bytes[1], 0u);
    EXPECT_EQ(queue.take(64, 64), nullptr);
    EXPECT_EQ(fill(100), Queue::kSysExSlots);
    auto second = list(queue.take(128, 64));
    ASSERT_EQ(second.size(), Queue::kSysExSlots);
    EXPECT_EQ(second.back()->sysEx.bytes[1], uint8_t(100 + Queue::kSysExSlots - 1));
}

// The writer and the render thread race for two million writes; the value read afterwards, and
// the one the render code last saw, are the last one written. Scheduled parameter events: every
// accepted one reaches the render code (the flood test above).
TEST(ParameterWrites, TheLastOfARaceOfWritesIsNeverLost) {
    constexpr int kWrites = 2'000'000;
    auto d = testsupport::gainDescription();
    auto unit = std::make_shared<testsupport::GainUnit>(d, 0);
    auto gain = unit->parameterTree()->parameter(testsupport::GainUnit::kGain);
    std::atomic<float> seenByRender{-1};
    std::atomic<bool> stop{false};
    std::thread render([&] {
        while (!stop.load(std::memory_order_relaxed)) seenByRender.store(gain->value(), std::memory_order_relaxed);
        seenByRender.store(gain->value());
    });
    for (int i = 0; i < kWrites; ++i) gain->setValue(float(i % 1000) * 0.001f + (i == kWrites - 1 ? 1.5f : 0.0f));
    stop = true;
    render.join();
    const float last = float((kWrites - 1) % 1000) * 0.001f + 1.5f;
    EXPECT_EQ(gain->value(), last);
    EXPECT_EQ(seenByRender.load(), last);
}
