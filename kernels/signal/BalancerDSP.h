#pragma once
// Balancer ("blnc"): scales the signal on input bus 0 so that its power follows the comparator
// on input bus 1. One bal module per channel, so each channel follows its own comparator channel.
#include <memory>

#include "kernels/SignalModuleDSPBase.h"
#include "kernels/modules/Dynamics.h"

namespace tessaly {

class BalancerDSP : public SignalModuleDSPBase {
public:
    BalancerDSP();

    void init(int channelCount, double sampleRate) override;
    void deinit() override;
    // Clears the power estimates at the start of the next render call (any thread).
    void reset() noexcept override;
    void process(FrameRange range) noexcept override;

    const sp_bal* module(int channel) const {
        return channel < recordCount_ ? records_[size_t(channel)].get() : nullptr;
    }

private:
    using BalRecord = ModuleRecord<sp_bal, sp_bal_create, sp_bal_init, sp_bal_destroy>;
    std::unique_ptr<BalRecord[]> records_;
    int recordCount_ = 0;
    DeferredReset pendingReset_;
};

}  // namespace tessaly
