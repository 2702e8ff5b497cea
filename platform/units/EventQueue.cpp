/*
 * Carries MIDI and parameter events from many producer threads to one render thread without locks.
 * Producers build a Record, copy a long message into a claimed SysEx slot and push the record into
 * a ring. takeSome first takes back the slots of the last call and applies a requested discard,
 * then emits held events, pops new ones, holds those that are not yet due, and links the due ones
 * in time order. A slot returns through release if its event is never delivered, and through
 * deliveredSlots_ if it is.
 */
#include "platform/units/EventQueue.h"

#include <algorithm>
#include <cstring>

namespace platform {

static_assert(RenderEventQueue::kCapacity <= 0xFFFF, "event indices are 16 bits");
static_assert(RenderEventQueue::kSysExSlots <= 32, "one bit per SysEx slot");

// With 16 slots the free mask starts as (1 << 16) - 1, or 0xFFFF. A count of 32 is handled apart
// because shifting a 32-bit value by 32 is undefined.
RenderEventQueue::RenderEventQueue()
    : cells_(new Cell[kCapacity]),
      sysEx_(new uint8_t[kSysExSlots * kMaxSysExBytes]),
      freeSlots_(kSysExSlots == 32 ? ~0u : (1u << kSysExSlots) - 1),
      pending_(new Record[kPendingCapacity]),
      events_(new AURenderEvent[kCapacity]),
      order_(new uint16_t[kCapacity]),
      scratch_(new uint16_t[kCapacity]) {
    // Sequence i marks cell i as free for the producer that claims position i.
    for (size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

// Bounded multi-producer queue (per-cell sequence numbers); the single consumer is the render thread.
bool RenderEventQueue::push(const Record& record) noexcept {
    size_t pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells_[pos % kCapacity];
        size_t seq = cell.sequence.load(std::memory_order_acquire);
        // Zero means the cell is free for this position. Negative means the entry from one lap ago
        // has not been popped, so the ring is full. Positive means another producer got here
        // first. Position 2048 maps to cell 0 and needs sequence 2048 there, which pop stores
        // after taking position 0.
        intptr_t diff = intptr_t(seq) - intptr_t(pos);
        if (diff == 0) {
            // Claims the position before writing the record. A failed exchange reloads pos, and
            // the loop tries again with the new cell.
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.record = record;
                cell.record.position = pos;
                // The release store publishes the record: pop reads the sequence with acquire and
                // so sees the record whole.
                cell.sequence.store(pos + 1, std::memory_order_release);
                noteArrival();
                return true;
            }
        } else if (diff < 0) {
            return false;
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

bool RenderEventQueue::pop(Record& out) noexcept {
    Cell& cell = cells_[dequeuePos_ % kCapacity];
    size_t seq = cell.sequence.load(std::memory_order_acquire);
    // A position claimed but not yet published also stops the consumer here, even if later cells
    // are ready, so events leave in ring order.
    if (intptr_t(seq) - intptr_t(dequeuePos_ + 1) < 0) return false;
    out = cell.record;
    cell.sequence.store(dequeuePos_ + kCapacity, std::memory_order_release);
    ++dequeuePos_;
    return true;
}

void RenderEventQueue::release(const Record& record) noexcept {
    if (record.slot != kNoSlot) freeSlots_.fetch_or(1u << record.slot, std::memory_order_release);
}

bool RenderEventQueue::scheduleMIDI(AUEventSampleTime when, uint8_t cable, size_t length,
                                    const uint8_t* bytes) noexcept {
    if (length == 0 || !bytes || length > kMaxSysExBytes) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Record record;
    record.time = when;
    record.cable = cable;
    record.length = uint16_t(length);
    // Length alone decides the path: up to three bytes travel inside the record and need no slot.
    if (length <= 3) {
        record.type = AURenderEventType::MIDI;
        std::memcpy(record.bytes, bytes, length);
    } else {
        record.type = AURenderEventType::midiSysEx;
        uint32_t free = freeSlots_.load(std::memory_order_acquire);
        while (free) {
            // Isolates the lowest set bit: a mask of 0b1100 gives 0b0100, which is slot 2. A
            // failed exchange reloads the mask, and the loop ends without a slot once no bit is
            // left. The acquire pairs with the release that freed the slot, so the render thread
            // is done with the old bytes before they are overwritten.
            uint32_t lowest = free & (~free + 1);
            if (freeSlots_.compare_exchange_weak(free, free & ~lowest, std::memory_order_acquire,
                                                 std::memory_order_acquire)) {
                record.slot = uint8_t(__builtin_ctz(lowest));
                break;
            }
        }
        if (record.slot == kNoSlot) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        std::memcpy(&sysEx_[size_t(record.slot) * kMaxSysExBytes], bytes, length);
    }
    if (push(record)) return true;
    // The ring was full, and no record now carries the claimed slot, so it must go back here or it
    // would be lost for good.
    release(record);
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool RenderEventQueue::scheduleParameter(AUEventSampleTime when, AUAudioFrameCount rampFrames,
                                         AUParameterAddress address, AUValue value) noexcept {
    Record record;
    record.time = when;
    record.type = rampFrames > 0 ? AURenderEventType::parameterRamp : AURenderEventType::parameter;
    record.rampFrames = rampFrames;
    record.address = address;
    record.value = value;
    if (push(record)) return true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void RenderEventQueue::discard() noexcept {
    // Everything that has claimed a place in the ring so far goes, written yet or not.
    const size_t upTo = enqueuePos_.load(std::memory_order_acquire);
    // The limit only rises: when several threads discard at once, the furthest position wins.
    size_t previous = discardUpTo_.load(std::memory_order_relaxed);
    while (previous < upTo && !discardUpTo_.compare_exchange_weak(previous, upTo, std::memory_order_release)) {
    }
    // Set after the limit, so a render thread that sees the flag also sees a limit at least this
    // far.
    discardRequested_.store(true, std::memory_order_release);
    // A renderer that skips idle queues while the count stands still would otherwise not look at
    // this request.
    noteArrival();
}

// Slots already delivered stay in deliveredSlots_ and are returned by the next takeSome.
void RenderEventQueue::clear() noexcept {
    Record scratch;
    while (pop(scratch)) release(scratch);
    for (size_t i = 0; i < pendingCount_; ++i) release(pending_[i]);
    pendingCount_ = 0;
}

void RenderEventQueue::emit(const Record& r, size_t index) noexcept {
    AURenderEvent& e = events_[index];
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
            e.sysEx.bytes = &sysEx_[size_t(r.slot) * kMaxSysExBytes];
            // The bytes stay valid until the next call.
            deliveredSlots_ |= 1u << r.slot;
            break;
    }
}

// Stable by time (events were emitted in arrival order): a bottom-up merge sort over indices,
// n log n whatever the input, with a quick exit for the usual already ordered list.
void RenderEventQueue::sortAndLink(size_t count) noexcept {
    auto time = [this](uint16_t i) { return events_[i].head.eventSampleTime; };
    uint16_t* order = order_.get();
    uint16_t* other = scratch_.get();
    bool sorted = true;
    for (size_t i = 0; i < count; ++i) {
        order[i] = uint16_t(i);
        if (i > 0 && time(uint16_t(i)) < time(uint16_t(i - 1))) sorted = false;
    }
    if (!sorted) {
        // Each pass merges runs of width entries into runs twice as long. Times 30, 10, 20 start
        // as indices 0, 1, 2, become 1, 0, 2 after the first pass and 1, 2, 0 after the second. On
        // equal times the left run goes first, which keeps arrival order.
        for (size_t width = 1; width < count; width *= 2) {
            for (size_t left = 0; left < count; left += 2 * width) {
                size_t mid = std::min(left + width, count), right = std::min(left + 2 * width, count);
                size_t a = left, b = mid, k = left;
                while (a < mid && b < right) other[k++] = time(order[b]) < time(order[a]) ? order[b++] : order[a++];
                while (a < mid) other[k++] = order[a++];
                while (b < right) other[k++] = order[b++];
            }
            std::swap(order, other);
        }
    }
    for (size_t k = 0; k < count; ++k) events_[order[k]].head.next = k + 1 < count ? &events_[order[k + 1]] : nullptr;
    // After an odd number of passes the result lies in scratch_, as with two events out of order,
    // but takeSome reads the head from order_.
    if (order != order_.get()) std::memcpy(order_.get(), order, count * sizeof(uint16_t));
}

AURenderEvent* RenderEventQueue::takeSome(AUEventSampleTime sampleTime, AUAudioFrameCount frames) noexcept {
    // The SysEx bytes handed to the previous call may be reused from now on.
    if (deliveredSlots_) {
        freeSlots_.fetch_or(deliveredSlots_, std::memory_order_release);
        deliveredSlots_ = 0;
    }
    // A discard forgets what is held back and what was queued before it.
    if (discardRequested_.load(std::memory_order_relaxed) && discardRequested_.exchange(false, std::memory_order_acquire)) {
        discardBefore_ = std::max(discardBefore_, discardUpTo_.load(std::memory_order_acquire));
        size_t kept = 0;
        for (size_t i = 0; i < pendingCount_; ++i) {
            // Held events keep their ring position, so one pushed after the discard survives even
            // if it was popped before the request was seen.
            if (pending_[i].position < discardBefore_) release(pending_[i]);
            else pending_[kept++] = pending_[i];
        }
        pendingCount_ = kept;
    }

    const AUEventSampleTime end = sampleTime + AUEventSampleTime(frames);
    // For example, 64 frames allow 192 events, 32 frames are raised from 96 to 128, and 1024
    // frames are capped at 2048.
    const size_t limit = dueLimit(frames);
    size_t due = 0;
    // Held events that fall in this call first (they arrived before anything still queued).
    size_t kept = 0;
    for (size_t i = 0; i < pendingCount_; ++i) {
        const Record& r = pending_[i];
        // Due events beyond the limit stay held, in their order, for the next call.
        if (r.time < end && due < limit) emit(r, due++);
        else pending_[kept++] = r;
    }
    pendingCount_ = kept;

    // Then newly scheduled events, at most one ring's worth: producers refilling the ring meanwhile
    // cannot stretch this call, and what is left waits for the next one.
    Record r;
    for (size_t n = 0; n < kCapacity && due < limit && pop(r); ++n) {
        if (r.position < discardBefore_) {
            release(r);
            continue;
        }
        // "Immediate + n" is frame n of this call.
        if (r.time >= AUEventSampleTimeImmediate && r.time < AUEventSampleTimeImmediate + (int64_t(1) << 31))
            r.time = sampleTime + (r.time - AUEventSampleTimeImmediate);
        // An immediate offset is already absolute here, so it can be held like any other time:
        // offset 100 in a 64-frame call at sample 1000 becomes 1100, past the end at 1064. There
        // is no lower bound, so an event whose time has passed is handed on at once with its own
        // time.
        if (r.time < end) {
            emit(r, due++);
        } else if (pendingCount_ < kPendingCapacity) {
            pending_[pendingCount_++] = r;
        } else {
            // No room to hold it: dropped, and counted. Due events never compete for this room.
            release(r);
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (due == 0) return nullptr;
    sortAndLink(due);
    return &events_[order_[0]];
}

}  // namespace platform
