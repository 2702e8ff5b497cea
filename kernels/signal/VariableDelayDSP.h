#pragma once
// Stereo variable delay ("vdla"): cubic-interpolated delay time and feedback, one vdelay module
// per channel, a maximum delay time (10 s unless set). Not in place.
#include <memory>

#include "kernels/HandOver.h"
#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/VariableDelay.h"

namespace tessaly {

class VariableDelayDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { timeAddress = 0, feedbackAddress = 1 };

    VariableDelayDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Any thread: both lines are cleared at the start of the next render call.
    void reset() override;
    // Per frame the time is held to 0 ... the maximum.
    void process(FrameRange range) noexcept override;

    // Not on the render thread. Stored for the next initialisation; while initialised, new lines
    // of that length replace the playing ones at the next render call (the delayed audio is lost).
    // A time that is negative, not finite, or whose line would not fit 32-bit sizes is refused
    // with a logged message and the maximum is kept.
    void setMaximumTime(float seconds);
    float maximumTime() const { return maximumTime_; }
    size_t heldLines() const { return lines_.ownedCount(); }

private:
    using Record = ModuleRecord<sp_vdelay, sp_vdelay_create, sp_vdelay_init, sp_vdelay_destroy>;
    struct Lines {
        Record left;
        Record right;
        float maximumTime = 0;
        // Same length, same buffers: no allocation.
        void clear(sp_context* sp) noexcept {
            left.init(sp, maximumTime);
            right.init(sp, maximumTime);
        }
    };
    std::unique_ptr<Lines> makeLines();

    HandOver<Lines> lines_;
    DeferredReset pendingReset_;
    RampedParameter time_;
    RampedParameter feedback_;
    float maximumTime_ = 10.0f;
};

// The maximum delay time of a variable-delay kernel (see VariableDelayDSP::setMaximumTime). Any
// other kernel, or none, ends the program.
void tyVariableDelaySetMaximumTime(DSPBase* dsp, float seconds);

}  // namespace tessaly
