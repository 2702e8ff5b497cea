#pragma once
// The walk from universal MIDI packets of the MIDI 1.0 protocol to MIDI 1.0 messages, shared by
// every receiver of universal packets: message sizes by type, and the assembly of 7-bit SysEx
// messages from their 64-bit pieces under one rule.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/midi/MIDIByteStream.h"

namespace platform {

// Words of a universal packet message, from its type (top four bits of its first word).
constexpr uint32_t umpMessageWords(uint32_t type) {
    constexpr uint32_t sizes[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    return sizes[type & 0xF];
}

// One SysEx message assembled from type-3 pieces. The rule: a complete or start piece begins a
// message; continue and end pieces extend only an open one (a piece without a start belongs to
// no message); any message other than real-time ends an open one unfinished, and it is dropped;
// a message longer than the limit is dropped whole. `message` keeps the last finished message.
struct UMPSysEx7Assembly {
    std::vector<uint8_t> message;  // F0, the data, F7 once finished
    bool assembling = false;
    bool overflow = false;
};

// Adds one piece (its status-and-count byte, then data bytes; at most six are taken). True when
// it finishes a message, which is then in `a.message`.
inline bool addUMPSysEx7Piece(const uint8_t* b, size_t count, UMPSysEx7Assembly& a, size_t limit) {
    if (count == 0) return false;
    const uint8_t status = b[0] >> 4;
    const size_t n = std::min<size_t>({size_t(b[0] & 0x0F), 6, count - 1});
    auto append = [&] {
        if (a.overflow) return;
        if (a.message.size() + n + 1 > limit) {
            a.overflow = true;
            a.message.clear();
            return;
        }
        for (size_t i = 1; i <= n; ++i) a.message.push_back(b[i] & 0x7F);
    };
    switch (status) {
        case kUMPSysExComplete:
        case kUMPSysExStart:
            a.message.assign(1, 0xF0);
            a.overflow = false;
            a.assembling = status == kUMPSysExStart;
            append();
            if (status == kUMPSysExStart) return false;
            a.message.push_back(0xF7);
            return !a.overflow;
        case kUMPSysExContinue:
            if (a.assembling) append();
            return false;
        case kUMPSysExEnd:
            if (!a.assembling) return false;
            append();
            a.assembling = false;
            if (a.overflow) return false;
            a.message.push_back(0xF7);
            return true;
        default:
            return false;
    }
}

// Walks the words of one packet in order. The sink is called with:
//   message(uint32_t type, const uint8_t (&bytes)[3])  types 0, 1 and 2: the three message bytes
//   sysExPiece(uint8_t status, bool finished)          type 3, after the piece is added to `a`
//   unsupported(uint32_t type)                          any other type, skipped by its size
// A message whose words lie past the count ends the walk (an unsupported one is still reported).
template <typename Sink>
void walkUMPPacket(const uint32_t* words, uint32_t count, UMPSysEx7Assembly& a, size_t limit, Sink& sink) {
    for (uint32_t i = 0; i < count;) {
        const uint32_t w = words[i];
        const uint32_t type = w >> 28;
        const uint8_t bytes[3] = {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        switch (type) {
            case 0:
            case 1:
            case 2:
                if (type == 2 || (type == 1 && !isRealTimeByte(bytes[0]))) a.assembling = false;
                sink.message(type, bytes);
                break;
            case 3: {
                if (i + 1 >= count) return;  // its second word is missing
                const uint32_t w1 = words[i + 1];
                const uint8_t piece[7] = {bytes[0], bytes[1], bytes[2], uint8_t(w1 >> 24), uint8_t(w1 >> 16),
                                          uint8_t(w1 >> 8), uint8_t(w1)};
                const bool finished = addUMPSysEx7Piece(piece, 7, a, limit);
                sink.sysExPiece(uint8_t(piece[0] >> 4), finished);
                break;
            }
            default:
                sink.unsupported(type);
                break;
        }
        i += umpMessageWords(type);
    }
}

}  // namespace platform
