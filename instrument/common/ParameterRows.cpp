#include "instrument/common/ParameterRows.h"

#include <algorithm>
#include <array>

namespace oxal {

namespace {
// Row positions by address, made at compile time: addresses are small and fixed (hosts store them).
constexpr uint64_t kLargestAddress = [] {
    uint64_t largest = 0;
    for (const auto& r : kParameterRows) largest = std::max(largest, r.address);
    return largest;
}();
constexpr auto kRowByAddress = [] {
    std::array<int16_t, kLargestAddress + 1> rows{};
    rows.fill(-1);
    // The first row of an address wins, as a search from the top would find it.
    for (size_t i = kParameterRows.size(); i-- > 0;) rows[kParameterRows[i].address] = int16_t(i);
    return rows;
}();
}  // namespace

const ParameterRow* rowForAddress(uint64_t address) {
    if (address > kLargestAddress || kRowByAddress[address] < 0) return nullptr;
    return &kParameterRows[size_t(kRowByAddress[address])];
}

}  // namespace oxal
