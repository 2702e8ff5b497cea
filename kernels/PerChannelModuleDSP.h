#pragma once
// A stereo effect kernel over a mono signal module: one record per channel (left for channel 0,
// right for channel 1), created at init, reset by the render thread at the start of its next call
// after a reset request, destroyed at deinit. A kernel derived from it declares its ramps, enters
// them in `parameters`, and in process calls run() with the per-frame writes of the ramp values
// into both records. A one-channel format runs the left record only.
#include "kernels/SignalModuleDSPBase.h"

namespace tessaly {

template <typename Module, int (*Create)(Module**), int (*Init)(sp_context*, Module*),
          int (*Compute)(sp_context*, Module*, const float*, float*) noexcept, int (*Destroy)(Module**)>
class PerChannelModuleDSP : public SignalModuleDSPBase {
public:
    void init(int channels, double rate) override {
        SignalModuleDSPBase::init(channels, rate);
        left_.create(context);
        right_.create(context);
        configure(*left_.get());
        configure(*right_.get());
        pendingReset_.clear();
    }

    void deinit() override {
        SignalModuleDSPBase::deinit();
        left_.destroy();
        right_.destroy();
    }

    // Clears both records (their parameters back to the module defaults until the next frame
    // writes the ramps) at the start of the next render call. Safe from any thread, also while
    // render resources are released: it only raises a flag, which init clears.
    void reset() noexcept override {
        pendingReset_.request();
    }

    // The record of channel 0 or 1, for inspection.
    const Module* module(int channel) const { return channel == 0 ? left_.get() : right_.get(); }

protected:
    explicit PerChannelModuleDSP(bool canProcessInPlace = true) : SignalModuleDSPBase(1, canProcessInPlace) {}

    // Kernel-specific settings of fields that are not parameters, after every initialisation.
    virtual void configure(Module&) noexcept {}

    // `set(left, right)` runs once per frame, before the frame is computed.
    template <typename SetParameters>
    void run(FrameRange range, SetParameters&& set) noexcept {
        Module& left = *left_.get();
        Module& right = *right_.get();
        if (pendingReset_.take()) {
            // Re-initialising a record that exists allocates nothing.
            Init(context, &left);
            Init(context, &right);
            configure(left);
            configure(right);
        }
        const StereoBuffers io = stereoBuffers();
        for (uint32_t i = range.start; i < range.start + range.count; ++i) {
            set(left, right);
            if (io.channels == 0) continue;
            const float x0 = io.in0[i];
            if (io.channels > 1) {
                const float x1 = io.in1[i];
                Compute(context, &left, &x0, &io.out0[i]);
                Compute(context, &right, &x1, &io.out1[i]);
            } else {
                Compute(context, &left, &x0, &io.out0[i]);
            }
        }
    }

    // Both records, for a kernel that renders runs of frames itself after run() took a reset.
    Module& leftRecord() noexcept { return *left_.get(); }
    Module& rightRecord() noexcept { return *right_.get(); }

private:
    ModuleRecord<Module, Create, Init, Destroy> left_;
    ModuleRecord<Module, Create, Init, Destroy> right_;
    DeferredReset pendingReset_;
};

}  // namespace tessaly
