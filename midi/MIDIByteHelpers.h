#pragma once
// Variable-length quantities, System Exclusive events as files store them, and byte conversions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// A variable-length quantity of a Standard MIDI File: 7 bits a byte, most significant first, every
// byte but the last with its high bit set.
struct MIDIVariableLengthQuantity {
    std::vector<uint8_t> data;                 // the quantity's own bytes
    std::pair<int, uint32_t> vlqResult{0, 0};  // (bytes read, value)

    int length() const { return vlqResult.first; }
    uint32_t quantity() const { return vlqResult.second; }

    // Reads up to the first byte with its high bit clear, to the end of the bytes or to maxBytes
    // bytes; bits shifted past bit 31 are lost. An empty input gives (0, 0).
    static std::pair<int, uint32_t> read(std::span<const uint8_t> bytes, size_t maxBytes = SIZE_MAX);
    // Appends the shortest encoding of `value` (one to five bytes).
    static void append(std::vector<uint8_t>& out, uint32_t value);
    // None for empty input.
    static std::optional<MIDIVariableLengthQuantity> fromBytes(std::span<const uint8_t> bytes);
};

// A SysEx event as a track stores it: 0xF0, the length as a variable-length quantity, the bytes.
struct MIDISysExMessage {
    std::vector<uint8_t> data;
    int length = 0;  // as the length field declares it

    // None unless there are more than two bytes and the first is 0xF0.
    static std::optional<MIDISysExMessage> fromBytes(std::span<const uint8_t> bytes);
    std::string description() const { return "MIDI SysEx message " + std::to_string(length) + " bytes long"; }
};
inline std::vector<uint8_t> data(const MIDISysExMessage& m) { return m.data; }
inline std::string description(const MIDISysExMessage& m) { return m.description(); }

struct MIDIHelper {
    static uint32_t convertTo32Bit(uint8_t msb, uint8_t data1, uint8_t data2, uint8_t lsb) {
        return uint32_t(msb) << 24 | uint32_t(data1) << 16 | uint32_t(data2) << 8 | lsb;
    }
    static uint16_t convertTo16Bit(uint8_t msb, uint8_t lsb) { return uint16_t(uint16_t(msb) << 8 | lsb); }
    // The decimal text of each byte with no separator: [1, 23, 4] gives "1234".
    static std::string convertToString(std::span<const uint8_t> bytes);
    // The bytes as UTF-8 text; none when they are not valid UTF-8.
    static std::optional<std::string> convertToASCII(std::span<const uint8_t> bytes);
};

}  // namespace tessaly
