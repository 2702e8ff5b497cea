#pragma once
// Property-list values: what full states, presets and user defaults are made of.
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

class PlistValue {
public:
    using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, PlistData, PlistArray, PlistDictionary>;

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
