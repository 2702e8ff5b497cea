#pragma once
// Universally unique identifiers: random (version 4) values and their canonical text form.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class UUID {
public:
    // A new random identifier.
    UUID();
    // Parses the canonical form (8-4-4-4-12 hexadecimal digits, either case); nothing otherwise.
    static std::optional<UUID> fromString(const std::string& text);

    // Upper-case canonical form, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace platform
