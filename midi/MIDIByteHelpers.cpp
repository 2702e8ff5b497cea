/*
 * Reads and writes variable-length quantities seven bits at a time, and uses the same reader to
 * cut a stored SysEx event out of a longer run of bytes; the text conversions stand apart and no
 * state is kept.
 */
#include "midi/MIDIByteHelpers.h"

#include "midi/MIDIMessage.h"

namespace tessaly {

std::pair<int, uint32_t> MIDIVariableLengthQuantity::read(std::span<const uint8_t> b, size_t maxBytes) {
    uint32_t v = 0;
    size_t n = 0;
    while (n < b.size() && n < maxBytes) {
        const uint8_t byte = b[n++];
        v = (v << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) break;
    }
    return {int(n), v};
}

void MIDIVariableLengthQuantity::append(std::vector<uint8_t>& out, uint32_t value) {
    // Groups are split off lowest first and written in reverse: 200 gives 0x48 and 0x01, appended
    // as 0x81 0x48. Zero still yields one group, a single 0x00.
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (n--) out.push_back(uint8_t(groups[n] | (n ? 0x80 : 0)));
}

std::optional<MIDIVariableLengthQuantity> MIDIVariableLengthQuantity::fromBytes(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    MIDIVariableLengthQuantity q;
    q.vlqResult = read(bytes);
    q.data.assign(bytes.begin(), bytes.begin() + q.vlqResult.first);
    return q;
}

std::optional<MIDISysExMessage> MIDISysExMessage::fromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() <= 2 || bytes[0] != 0xF0) return std::nullopt;
    auto [n, length] = MIDIVariableLengthQuantity::read(bytes.subspan(1));
    MIDISysExMessage m;
    m.length = int(length & 0x7FFFFFFF);
    size_t total = 1 + size_t(n) + size_t(length);
    // A declared length that runs past the input is cut to the bytes present, so data may hold
    // less than length says.
    if (total > bytes.size()) total = bytes.size();
    m.data.assign(bytes.begin(), bytes.begin() + total);
    return m;
}

std::string MIDIHelper::convertToString(std::span<const uint8_t> bytes) {
    std::string out;
    for (uint8_t b : bytes) out += std::to_string(unsigned(b));
    return out;
}

std::optional<std::string> MIDIHelper::convertToASCII(std::span<const uint8_t> bytes) { return utf8Text(bytes); }

}  // namespace tessaly
