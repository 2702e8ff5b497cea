#pragma once
// A struck metal bar ("mbar") on a finite-difference grid. Struck on the first sample after init;
// every MIDI event restarts it at rest and strikes it again, a note-on also taking the current
// decay time into the scheme.
#include <atomic>
#include <cstdint>

#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/PhysicalModels.h"

namespace tessaly {

class MetalBarDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress {
        leftBoundaryConditionAddress = 0,
        rightBoundaryConditionAddress,
        decayDurationAddress,
        scanSpeedAddress,
        positionAddress,
        strikeVelocityAddress,
        strikeWidthAddress,
        parameterCount
    };
    static constexpr float kStiffness = 3.0f;
    static constexpr float kHighFrequencyLoss = 0.0001f;

    MetalBarDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: the bar restarts at the next render call.
    void reset() override;
    void handleMIDIEvent(const AUMIDIEvent& event) noexcept override;
    // A sample whose boundary conditions do not round to 0 ... 3 is silent and counted.
    void process(FrameRange range) noexcept override;

    const sp_bar* module() const { return bar_.get(); }
    uint64_t failedSamples() const { return failedSamples_.load(std::memory_order_relaxed); }

private:
    ModuleRecord<sp_bar, sp_bar_create, sp_bar_init, sp_bar_destroy> bar_;
    DeferredReset pendingReset_;
    std::atomic<uint64_t> failedSamples_{0};
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
