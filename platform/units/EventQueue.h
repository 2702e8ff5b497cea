#pragma once
// The scheduling queue of one unit: any thread (the render thread included) pushes MIDI and
// parameter events without locking or allocating; the render thread takes, at the start of each
// call, the events that fall inside it as a time-ordered list and keeps later ones for later calls.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/units/RenderEvents.h"

namespace platform {

class RenderEventQueue {
public:
    static constexpr size_t kCapacity = 512;         // events in flight between producers and the render thread
    static constexpr size_t kPendingCapacity = 512;   // events held for later render calls
    static constexpr size_t kMaxMIDIBytes = 16;  // longer messages are dropped and counted

    RenderEventQueue();
    RenderEventQueue(const RenderEventQueue&) = delete;
    RenderEventQueue& operator=(const RenderEventQueue&) = delete;

    // Producers. Return false (and count the drop) when the queue is full.
    bool scheduleMIDI(AUEventSampleTime when, uint8_t cable, size_t length, const uint8_t* bytes);
    bool scheduleParameter(AUEventSampleTime when, AUAudioFrameCount rampFrames, AUParameterAddress address,
                           AUValue value);

    // Render thread: events for [sampleTime, sampleTime + frames), in time order (arrival order
    // among equal times), valid until the next call. Null when there are none.
    AURenderEvent* take(AUEventSampleTime sampleTime, AUAudioFrameCount frames);
    // Render thread: forget everything queued and pending.
    void clear();

    size_t droppedEventCount() const { return dropped_.load(std::memory_order_relaxed); }
    size_t pendingCount() const { return pendingCount_; }

private:
    struct Record {
        AUEventSampleTime time = 0;
        uint64_t sequence = 0;
        AURenderEventType type = AURenderEventType::MIDI;
        uint8_t cable = 0;
        uint16_t length = 0;
        AUAudioFrameCount rampFrames = 0;
        AUParameterAddress address = 0;
        AUValue value = 0;
        uint8_t bytes[kMaxMIDIBytes];
    };
    struct Cell {
        std::atomic<size_t> sequence;
        Record record;
    };
    bool push(const Record& record);
    bool pop(Record& out);

    std::array<Cell, kCapacity> cells_;
    alignas(64) std::atomic<size_t> enqueuePos_{0};
    alignas(64) size_t dequeuePos_ = 0;
    std::atomic<size_t> dropped_{0};
    uint64_t arrival_ = 0;

    // Render-thread-only storage.
    std::array<Record, kPendingCapacity> pending_;
    size_t pendingCount_ = 0;
    std::array<Record, kPendingCapacity> current_;
    std::array<AURenderEvent, kPendingCapacity> events_;
};

}  // namespace platform
