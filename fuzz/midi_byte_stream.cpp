// deps: platform_midi
// max_len: 2048 (a few packets of bytes from a MIDI port, one SysEx across them)
// MIDI 1.0 bytes from a port: the input is cut into packets at each 0xFF 0x00 pair, turned into
// universal packets by one source's converter, grouped into event packets and walked back into
// messages. What the converter makes must be well formed: only types 1 to 3, whole SysEx pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/midi/MIDIByteStream.h"
#include "platform/midi/UMPToMIDI1.h"

namespace {

struct Walk {
    size_t messages = 0;
    void message(uint32_t type, const uint8_t (&bytes)[3]) {
        if (type == 2 && (bytes[0] < 0x80 || bytes[0] >= 0xF0)) __builtin_trap();
        if (type == 1 && bytes[0] < 0xF0) __builtin_trap();
        if ((bytes[1] | bytes[2]) & 0x80) __builtin_trap();
        ++messages;
    }
    void sysExPiece(uint8_t, bool) { ++messages; }
    void unsupported(uint32_t) { __builtin_trap(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::MIDIBytesToUMP convert;
    std::vector<uint32_t> words;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0x00)) {
            convert.convert(data + start, i - start, words);
            convert.endPacket();
            start = i + 2;
            ++i;
        }
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t type = words[i] >> 28;
        if (type < 1 || type > 3) __builtin_trap();
        if (type == 3) {
            if (i + 1 >= words.size() || ((words[i] >> 16) & 0xF) > 6) __builtin_trap();
            ++i;
        }
    }
    platform::MIDIEventList list;
    platform::appendEventPackets(list, 0, words.data(), words.size());
    size_t total = 0;
    platform::UMPSysEx7Assembly sysEx;
    Walk walk;
    for (const auto& packet : list.packets) {
        if (packet.wordCount == 0 || packet.wordCount > platform::MIDIEventPacket::kMaximumWords) __builtin_trap();
        total += packet.wordCount;
        platform::walkUMPPacket(packet.words.data(), packet.wordCount, sysEx, 4096, walk);
    }
    if (total != words.size()) __builtin_trap();
    return 0;
}
