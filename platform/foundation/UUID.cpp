/*
 * Holds an identifier as sixteen bytes, filled either from two 64-bit random words or from 36
 * characters of text, and prints them back two hexadecimal digits per byte. Text that parses
 * therefore prints as the same identifier in upper case.
 */
#include "platform/foundation/UUID.h"

#include <cstring>

#include "platform/foundation/Misc.h"

namespace platform {

UUID::UUID() {
    SystemRandomNumberGenerator random;
    const uint64_t high = random.next();
    const uint64_t low = random.next();
    std::memcpy(bytes_.data(), &high, 8);
    std::memcpy(bytes_.data() + 8, &low, 8);
    // A random 0xB7 becomes 0x47 here, so the third group of the text starts with 4.
    bytes_[6] = uint8_t((bytes_[6] & 0x0F) | 0x40);  // version 4
    bytes_[8] = uint8_t((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isDashPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

std::optional<UUID> UUID::fromString(const std::string& text) {
    if (text.size() != 36) return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The digit groups have even lengths, so a pair starts at 34 at the latest and i + 1 stays
        // inside the 36 characters.
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isDashPosition(i + 1)) return std::nullopt;
        bytes[byte++] = uint8_t(high * 16 + low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        // Dashes before these bytes split the 32 digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

}  // namespace platform
