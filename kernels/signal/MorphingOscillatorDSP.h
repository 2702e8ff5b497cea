#pragma once
// Tone generator ("morf") over four single-cycle tables of one length: the index parameter 0 ... 3
// moves continuously from table 0 to table 3.
#include <array>

#include "kernels/SignalModuleDSPBase.h"
#include "kernels/signal/StoredTable.h"
#include "kernels/modules/MorphingOscillator.h"

namespace tessaly {

class MorphingOscillatorDSP : public SignalModuleDSPBase {
public:
    static constexpr int kTableCount = 4;
    enum : AUParameterAddress {
        frequencyAddress = 0,
        amplitudeAddress,
        indexAddress,
        detuningOffsetAddress,
        detuningMultiplierAddress,
        parameterCount
    };

    MorphingOscillatorDSP();

    // Builds the four tables from the stored waveforms. Tables of unequal length are refused by
    // the module and the kernel renders silence until the next init.
    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the phase restarts at 0 at the start of the next render call.
    void reset() override;
    // Not on the render thread: stores a copy as waveform `index` (0 ... 3; other indices are
    // ignored; values that are not finite become 0) and resets. The tables are rebuilt at init.
    void setWavetable(const float* table, size_t length, int index) override;
    void process(FrameRange range) noexcept override;

    const std::vector<float>& storedWaveform(int index) const { return tables_[size_t(index)].waveform(); }
    // False after an init whose tables differ in length.
    bool tablesMatch() const { return tablesMatch_; }

private:
    ModuleRecord<sp_oscmorph, sp_oscmorph_create, sp_oscmorph_init, sp_oscmorph_destroy> osc_;
    std::array<StoredTable, kTableCount> tables_;
    std::array<sp_ftbl*, kTableCount> built_{};  // what the module reads
    bool tablesMatch_ = false;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
