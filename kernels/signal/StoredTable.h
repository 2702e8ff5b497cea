#pragma once
// The waveform of an oscillator kernel whose table is fixed for each initialisation: the values
// handed in are stored (non-finite ones as 0) and a function table is built from them at init.
// Control thread only; the render thread reads the built table.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/KernelChecks.h"
#include "kernels/modules/SignalModule.h"

namespace tessaly {

class StoredTable {
public:
    StoredTable() = default;
    ~StoredTable() { destroy(); }
    StoredTable(const StoredTable&) = delete;
    StoredTable& operator=(const StoredTable&) = delete;

    void store(const float* values, size_t count) { waveform_ = finiteCopy(values, count); }
    // A table of the stored values at the context's rate, replacing one built earlier.
    sp_ftbl* build(sp_context* sp) {
        destroy();
        sp_ftbl_create(sp, &table_, waveform_.size());
        std::copy(waveform_.begin(), waveform_.end(), table_->tbl);
        return table_;
    }
    void destroy() { sp_ftbl_destroy(&table_); }

    sp_ftbl* table() const { return table_; }
    const std::vector<float>& waveform() const { return waveform_; }

private:
    std::vector<float> waveform_;
    sp_ftbl* table_ = nullptr;
};

// frequency × multiplier + offset, rounded once; 0 when that is not finite.
inline float detunedFrequency(float frequency, float multiplier, float offset) noexcept {
    return finiteOrZero(std::fma(frequency, multiplier, offset));
}

// One frame of an oscillator kernel's pitch: steps its frequency and detuning parameters (by the
// kernel's addresses) and gives the detuned frequency.
template <typename Kernel, typename Parameter>
float stepDetunedFrequency(Parameter* parameters) noexcept {
    const float frequency = parameters[Kernel::frequencyAddress].getAndStep();
    const float offset = parameters[Kernel::detuningOffsetAddress].getAndStep();
    const float multiplier = parameters[Kernel::detuningMultiplierAddress].getAndStep();
    return detunedFrequency(frequency, multiplier, offset);
}

}  // namespace tessaly
