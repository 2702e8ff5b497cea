#pragma once
// The scheduling queue of one unit: any thread (the render thread included) pushes MIDI and
// parameter events without locking or allocating; the render thread takes, at the start of each
// call, the events that fall inside it as a time-ordered list and keeps later ones for later calls.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/units/RenderEvents.h"

namespace platform {

// What a renderer compares to know that nothing it found holding has changed since: counts, for
// the whole process, of what made any unit busy (events taken in by any queue, discards asked
// for, observers added) and of changes to any unit's render state. One line, read together.
struct alignas(64) RenderChangeCounts {
    std::atomic<uint64_t> arrivals{0};
    std::atomic<uint64_t> states{0};
};
inline RenderChangeCounts renderChangeCounts;

class RenderEventQueue {
public:
    // Events in flight between producers and the render thread; also the most one call takes in
    // and the most it hands on, so a flood costs one call a bounded amount of work.
    static constexpr size_t kCapacity = 2048;
    // Events held for later render calls. Events due in the current call never wait for room here.
    static constexpr size_t kPendingCapacity = 1024;
    // Messages longer than three bytes (SysEx) travel in preallocated slots of this size.
    static constexpr size_t kMaxSysExBytes = 1024;
    static constexpr size_t kSysExSlots = 16;
    // What one call hands on grows with its length: handling an event costs about as much
    // whatever the period, so a flood costs a short period no more of its time than a long one.
    static constexpr size_t kDuePerFrame = 3;
    static constexpr size_t kMinimumDuePerCall = 128;
    static constexpr size_t dueLimit(AUAudioFrameCount frames) noexcept {
        const size_t scaled = size_t(frames) * kDuePerFrame;
        return scaled < kMinimumDuePerCall ? kMinimumDuePerCall : scaled > kCapacity ? kCapacity : scaled;
    }

    RenderEventQueue();
    RenderEventQueue(const RenderEventQueue&) = delete;
    RenderEventQueue& operator=(const RenderEventQueue&) = delete;

    // Producers. Return false (and count the drop) when there is no room.
    bool scheduleMIDI(AUEventSampleTime when, uint8_t cable, size_t length, const uint8_t* bytes) noexcept;
    bool scheduleParameter(AUEventSampleTime when, AUAudioFrameCount rampFrames, AUParameterAddress address,
                           AUValue value) noexcept;

    // Render thread: events for [sampleTime, sampleTime + frames), in time order (arrival order
    // among equal times), valid until the next call. Null when there are none. At most
    // dueLimit(frames) events; those beyond stay queued and come first in the next call.
    // Nothing queued, held or to hand back costs a few loads, inline.
    [[gnu::always_inline]] AURenderEvent* take(AUEventSampleTime sampleTime, AUAudioFrameCount frames) noexcept {
        if (idle()) return nullptr;
        return takeSome(sampleTime, frames);
    }
    // Render thread: nothing queued, held for a later call or to hand back (take gives null).
    // A position a producer has claimed but not yet filled counts as queued: take then finds
    // nothing ready and gives null, as it would have a moment before.
    [[gnu::always_inline]] bool idle() const noexcept {
        return deliveredSlots_ == 0 && pendingCount_ == 0 && !discardRequested_.load(std::memory_order_relaxed) &&
               enqueuePos_.load(std::memory_order_acquire) == dequeuePos_;
    }
    // Any thread: forgets every event scheduled before this call, queued or held for later (a
    // reset). It takes effect at the render thread's next take; events scheduled afterwards stay.
    void discard() noexcept;
    // Render thread: forgets everything queued and pending now.
    void clear() noexcept;

    // Any thread: how many times any queue of the process has taken in an event or been asked to
    // discard, counted after the event is in place. A renderer that found its queues idle at one
    // count knows they still are while the count reads the same.
    static uint64_t arrivals() noexcept { return renderChangeCounts.arrivals.load(std::memory_order_acquire); }
    // Counts a change that makes a unit busy other than an arrival (an observer added).
    static void noteArrival() noexcept { renderChangeCounts.arrivals.fetch_add(1, std::memory_order_release); }

    // Events refused or dropped for want of room (not those a discard forgot).
    size_t droppedEventCount() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // Render thread only.
    size_t pendingCount() const noexcept { return pendingCount_; }

private:
    static constexpr uint8_t kNoSlot = 0xFF;
    struct Record {
        AUEventSampleTime time = 0;
        uint64_t position = 0;  // arrival order: the ring position it was taken from
        AUParameterAddress address = 0;
        AUValue value = 0;
        AUAudioFrameCount rampFrames = 0;
        AURenderEventType type = AURenderEventType::MIDI;
        uint8_t cable = 0;
        uint16_t length = 0;
        uint8_t bytes[3] = {};
        uint8_t slot = kNoSlot;
    };
    struct Cell {
        std::atomic<size_t> sequence;
        Record record;
    };
    AURenderEvent* takeSome(AUEventSampleTime sampleTime, AUAudioFrameCount frames) noexcept;
    bool push(const Record& record) noexcept;
    bool pop(Record& out) noexcept;
    void release(const Record& record) noexcept;
    void emit(const Record& record, size_t index) noexcept;
    void sortAndLink(size_t count) noexcept;

    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<size_t> enqueuePos_{0};
    alignas(64) size_t dequeuePos_ = 0;
    std::atomic<size_t> dropped_{0};
    std::atomic<size_t> discardUpTo_{0};
    std::atomic<bool> discardRequested_{false};

    // SysEx storage: a bit per free slot, claimed by producers, returned by the render thread
    // once the call that delivered the bytes is over.
    std::unique_ptr<uint8_t[]> sysEx_;
    std::atomic<uint32_t> freeSlots_;

    // Render-thread-only storage.
    size_t discardBefore_ = 0;
    uint32_t deliveredSlots_ = 0;
    std::unique_ptr<Record[]> pending_;
    size_t pendingCount_ = 0;
    std::unique_ptr<AURenderEvent[]> events_;
    std::unique_ptr<uint16_t[]> order_;
    std::unique_ptr<uint16_t[]> scratch_;
};

}  // namespace platform
