#pragma once
// A single-producer, single-consumer ring of MIDI records (a slot number, a time stamp and the
// bytes), for crossing between the real-time thread and our own threads without locks or
// allocation. Each record's bytes are stored in one piece.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

class MIDIRecordRing {
public:
    struct Header {
        uint32_t size;  // bytes following the header
        uint16_t slot;
        uint16_t reserved;
        uint64_t timeStamp;
        const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    };

    explicit MIDIRecordRing(size_t capacity) : buffer_((capacity + 7) & ~size_t(7)) {}

    // Largest record payload the ring can ever take.
    size_t maximumRecordSize() const { return buffer_.size() / 2 - sizeof(Header); }

    // Producer. False (nothing written) when the ring is full.
    bool push(uint16_t slot, uint64_t timeStamp, const uint8_t* data, size_t size) noexcept {
        if (size > maximumRecordSize()) return false;
        const size_t cap = buffer_.size();
        size_t total = (sizeof(Header) + size + 7) & ~size_t(7);
        uint64_t head = head_.load(std::memory_order_relaxed);
        uint64_t tail = tail_.load(std::memory_order_acquire);
        size_t index = size_t(head % cap);
        size_t padding = index + total > cap ? cap - index : 0;
        if (cap - size_t(head - tail) < padding + total) return false;
        if (padding) {
            uint32_t marker = kWrap;
            std::memcpy(buffer_.data() + index, &marker, sizeof marker);
            index = 0;
        }
        Header h{uint32_t(size), slot, 0, timeStamp};
        std::memcpy(buffer_.data() + index, &h, sizeof h);
        if (size) std::memcpy(buffer_.data() + index + sizeof h, data, size);
        head_.store(head + padding + total, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest record, or null when the ring is empty.
    const Header* front() noexcept {
        const size_t cap = buffer_.size();
        while (true) {
            uint64_t tail = tail_.load(std::memory_order_relaxed);
            if (tail == head_.load(std::memory_order_acquire)) return nullptr;
            size_t index = size_t(tail % cap);
            uint32_t size;
            std::memcpy(&size, buffer_.data() + index, sizeof size);
            if (size == kWrap) {
                tail_.store(tail + (cap - index), std::memory_order_release);
                continue;
            }
            return reinterpret_cast<const Header*>(buffer_.data() + index);
        }
    }

    // Consumer: drops the record front() returned.
    void pop() noexcept {
        uint64_t tail = tail_.load(std::memory_order_relaxed);
        const Header* h = reinterpret_cast<const Header*>(buffer_.data() + size_t(tail % buffer_.size()));
        size_t total = (sizeof(Header) + h->size + 7) & ~size_t(7);
        tail_.store(tail + total, std::memory_order_release);
    }

    bool empty() const noexcept {
        return tail_.load(std::memory_order_acquire) == head_.load(std::memory_order_acquire);
    }

private:
    static constexpr uint32_t kWrap = 0xFFFFFFFFu;
    std::vector<uint8_t> buffer_;
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace platform
