#pragma once
// Property-list values: what full states, presets and user defaults are made of. The kinds stay
// distinct: an integer is never a real, a Boolean never a number, a date never a real.
// Reading and writing files: PropertyListSerialization.h.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;
using PlistData = std::vector<uint8_t>;

// A date as property lists keep it: seconds since 2001-01-01 00:00:00 UTC.
struct PlistDate {
    static constexpr int64_t kReferenceDateUnixSeconds = 978307200;
    double timeIntervalSinceReferenceDate = 0;

    static PlistDate fromSystemClock(std::chrono::system_clock::time_point t) {
        return {std::chrono::duration<double>(t.time_since_epoch()).count() - double(kReferenceDateUnixSeconds)};
    }
    std::chrono::system_clock::time_point systemClock() const {
        auto unix = std::chrono::duration<double>(timeIntervalSinceReferenceDate + double(kReferenceDateUnixSeconds));
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(unix));
    }
    bool operator==(const PlistDate&) const = default;
};

class PlistValue {
public:
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, PlistData, PlistArray, PlistDictionary,
                                 PlistDate>;

    PlistValue() = default;
    PlistValue(bool v) : storage_(v) {}
    PlistValue(int v) : storage_(int64_t(v)) {}
    PlistValue(int64_t v) : storage_(v) {}
    PlistValue(uint32_t v) : storage_(int64_t(v)) {}
    PlistValue(double v) : storage_(v) {}
    PlistValue(float v) : storage_(double(v)) {}
    PlistValue(const char* v) : storage_(std::string(v)) {}
    PlistValue(std::string v) : storage_(std::move(v)) {}
    PlistValue(PlistData v) : storage_(std::move(v)) {}
    PlistValue(PlistArray v) : storage_(std::move(v)) {}
    PlistValue(PlistDictionary v) : storage_(std::move(v)) {}
    PlistValue(PlistDate v) : storage_(v) {}

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
    template <typename T>
    const T* get() const { return std::get_if<T>(&storage_); }
    template <typename T>
    T* get() { return std::get_if<T>(&storage_); }
    // Numbers read as double whatever their stored kind (booleans as 0/1).
    std::optional<double> number() const {
        if (auto* d = get<double>()) return *d;
        if (auto* i = get<int64_t>()) return double(*i);
        if (auto* b = get<bool>()) return *b ? 1.0 : 0.0;
        return std::nullopt;
    }
    bool operator==(const PlistValue& other) const { return storage_ == other.storage_; }

private:
    Storage storage_;
};

}  // namespace platform
