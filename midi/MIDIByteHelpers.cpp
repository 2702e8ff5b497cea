#include "midi/MIDIByteHelpers.h"

#include "midi/MIDIMessage.h"

namespace tessaly {

std::pair<int, uint32_t> MIDIVariableLengthQuantity::read(std::span<const uint8_t> b) {
    if (b.empty()) return {0, 0};
    uint32_t v = b[0] & 0x7F;
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (!(b[i] & 0x80)) return {int(i + 1), v};
        v = (v << 7) | (b[i + 1] & 0x7F);
    }
    return {int(b.size()), v};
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
