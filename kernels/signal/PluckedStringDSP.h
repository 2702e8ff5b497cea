#pragma once
// A plucked string ("pluk"): silent until a note-on fills its buffer with noise, then an
// averaging loop at the frequency asked.
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/PhysicalModels.h"

namespace tessaly {

class PluckedStringDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { frequencyAddress = 0, amplitudeAddress, parameterCount };
    static constexpr float kInitialFrequency = 110.0f;

    PluckedStringDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: silent again from the next render call until the next note-on.
    void reset() override;
    void process(FrameRange range) noexcept override;

    const sp_pluck* module() const { return pluck_.get(); }

private:
    ModuleRecord<sp_pluck, sp_pluck_create, sp_pluck_init, sp_pluck_destroy> pluck_;
    DeferredReset pendingReset_;
    RampedParameter parameters_[parameterCount];
};

}  // namespace tessaly
