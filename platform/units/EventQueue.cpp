#include "platform/units/EventQueue.h"

#include <algorithm>
#include <cstring>

namespace platform {

RenderEventQueue::RenderEventQueue() {
    for (size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

// Bounded multi-producer queue (per-cell sequence numbers); the single consumer is the render thread.
bool RenderEventQueue::push(const Record& record) {
    size_t pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos % kCapacity];
        size_t seq = cell.sequence.load(std::memory_order_acquire);
        intptr_t diff = intptr_t(seq) - intptr_t(pos);
        if (diff == 0) {
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.record = record;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

bool RenderEventQueue::pop(Record& out) {
    Cell& cell = cells_[dequeuePos_ % kCapacity];
    size_t seq = cell.sequence.load(std::memory_order_acquire);
    if (intptr_t(seq) - intptr_t(dequeuePos_ + 1) < 0) return false;
    out = cell.record;
    cell.sequence.store(dequeuePos_ + kCapacity, std::memory_order_release);
    ++dequeuePos_;
    return true;
}

bool RenderEventQueue::scheduleMIDI(AUEventSampleTime when, uint8_t cable, size_t length, const uint8_t* bytes) {
    if (length == 0 || !bytes || length > kMaxMIDIBytes) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Record record;
    record.time = when;
    record.type = length <= 3 ? AURenderEventType::MIDI : AURenderEventType::midiSysEx;
    record.cable = cable;
    record.length = uint16_t(length);
    std::memcpy(record.bytes, bytes, length);
    return push(record);
}

bool RenderEventQueue::scheduleParameter(AUEventSampleTime when, AUAudioFrameCount rampFrames,
                                         AUParameterAddress address, AUValue value) {
    Record record;
    record.time = when;
    record.type = rampFrames > 0 ? AURenderEventType::parameterRamp : AURenderEventType::parameter;
    record.rampFrames = rampFrames;
    record.address = address;
    record.value = value;
    record.length = 0;
    return push(record);
}

void RenderEventQueue::clear() {
    Record scratch;
    while (pop(scratch)) {
    }
    pendingCount_ = 0;
}

AURenderEvent* RenderEventQueue::take(AUEventSampleTime sampleTime, AUAudioFrameCount frames) {
    // Move newly scheduled events into the pending set, resolving "immediate + n" against this call.
    Record& incoming = current_[0];
    while (pop(incoming)) {
        if (incoming.time >= AUEventSampleTimeImmediate && incoming.time < AUEventSampleTimeImmediate + (int64_t(1) << 31))
            incoming.time = sampleTime + (incoming.time - AUEventSampleTimeImmediate);
        if (pendingCount_ == kPendingCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        incoming.sequence = arrival_++;
        pending_[pendingCount_++] = incoming;
    }
    if (pendingCount_ == 0) return nullptr;

    // Split: events before the end of this call are taken now, the rest stay pending.
    const AUEventSampleTime end = sampleTime + AUEventSampleTime(frames);
    size_t taken = 0;
    size_t kept = 0;
    for (size_t i = 0; i < pendingCount_; ++i) {
        Record& r = pending_[i];
        if (r.time < end) {
            current_[taken++] = r;
        } else {
            if (kept != i) pending_[kept] = r;
            ++kept;
        }
    }
    pendingCount_ = kept;
    if (taken == 0) return nullptr;

    // Order by time, then arrival (insertion sort over indices: lists are short).
    std::array<uint16_t, kPendingCapacity> order;
    for (size_t i = 0; i < taken; ++i) order[i] = uint16_t(i);
    for (size_t i = 1; i < taken; ++i) {
        uint16_t key = order[i];
        size_t j = i;
        auto before = [&](uint16_t a, uint16_t b) {
            return current_[a].time < current_[b].time ||
                   (current_[a].time == current_[b].time && current_[a].sequence < current_[b].sequence);
        };
        while (j > 0 && before(key, order[j - 1])) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = key;
    }
    for (size_t k = 0; k < taken; ++k) {
        const Record& r = current_[order[k]];
        AURenderEvent& e = events_[k];
        std::memset(&e, 0, sizeof e);
        switch (r.type) {
            case AURenderEventType::parameter:
            case AURenderEventType::parameterRamp:
                e.parameter.eventSampleTime = r.time;
                e.parameter.eventType = r.type;
                e.parameter.rampDurationSampleFrames = r.rampFrames;
                e.parameter.parameterAddress = r.address;
                e.parameter.value = r.value;
                break;
            case AURenderEventType::MIDI:
                e.MIDI.eventSampleTime = r.time;
                e.MIDI.eventType = r.type;
                e.MIDI.cable = r.cable;
                e.MIDI.length = r.length;
                std::memcpy(e.MIDI.data, r.bytes, std::min<size_t>(r.length, 3));
                break;
            default:
                e.sysEx.eventSampleTime = r.time;
                e.sysEx.eventType = r.type;
                e.sysEx.cable = r.cable;
                e.sysEx.length = r.length;
                e.sysEx.bytes = r.bytes;
                break;
        }
        e.head.next = k + 1 < taken ? &events_[k + 1] : nullptr;
    }
    return &events_[0];
}

}  // namespace platform
