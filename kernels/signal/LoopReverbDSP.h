#pragma once
// The stereo kernels over one mono loop module per channel (comb, allpass) with a decay-time
// parameter at address 0 and a loop duration fixed for each initialisation of the modules.
// A new loop duration needs new buffers: they are built on the caller's thread and handed to the
// render thread, which never allocates or frees.
#include <memory>

#include "kernels/HandOver.h"
#include "kernels/KernelChecks.h"
#include "kernels/SignalModuleDSPBase.h"

namespace tessaly {

template <typename Module, int (*Create)(Module**), int (*Init)(sp_context*, Module*, float), int (*Destroy)(Module**),
          int (*Compute)(sp_context*, Module*, const float*, float*) noexcept>
class LoopReverbDSP : public SignalModuleDSPBase {
public:
    enum : AUParameterAddress { reverbDurationAddress = 0 };

    LoopReverbDSP() : SignalModuleDSPBase(1, true) { parameters[reverbDurationAddress] = &reverbDuration_; }

    void init(int channels, double rate) override {
        SignalModuleDSPBase::init(channels, rate);
        pendingReset_.clear();
        loops_.clear();
        loops_.publish(makeLoops());
    }
    void deinit() override {
        SignalModuleDSPBase::deinit();
        loops_.clear();
    }
    // Any thread: both loops are cleared at the start of the next render call.
    void reset() override { pendingReset_.request(); }

    // Not on the render thread. Stored for the next initialisation; while initialised, new loops
    // of that duration replace the playing ones at the next render call (the delayed audio is lost).
    void setLoopDuration(float seconds) {
        loopDuration_ = seconds;
        if (context) loops_.publish(makeLoops());
    }
    float loopDuration() const { return loopDuration_; }

    // Channel 0 through the left loop, channel 1 through the right one.
    void process(FrameRange range) noexcept override {
        Loops* loops = loops_.acquire();
        if (!loops) return;
        if (pendingReset_.take()) loops->clear(context);
        const StereoBuffers io = stereoBuffers();
        for (uint32_t i = range.start; i < range.start + range.count; ++i) {
            const float duration = reverbDuration_.getAndStep();
            loops->left->revtime = duration;
            loops->right->revtime = duration;
            if (io.channels == 0) continue;
            const float inLeft = io.in0[i];
            const float inRight = io.in1[i];
            Compute(context, loops->left.get(), &inLeft, &io.out0[i]);
            if (io.out1) Compute(context, loops->right.get(), &inRight, &io.out1[i]);
        }
        // Non-finite input would circulate in the loops for ever.
        if (io.channels > 0 && !(allFinite(io.out0, range) && (!io.out1 || allFinite(io.out1, range))))
            loops->clear(context);
    }

    // Loops still held on this thread (tests).
    size_t heldLoops() const { return loops_.ownedCount(); }

private:
    struct Loops {
        ModuleRecord<Module, Create, Init, Destroy> left;
        ModuleRecord<Module, Create, Init, Destroy> right;
        float looptime = 0;
        // Same loop time, same buffers: no allocation.
        void clear(sp_context* sp) noexcept {
            left.init(sp, looptime);
            right.init(sp, looptime);
        }
    };

    std::unique_ptr<Loops> makeLoops() {
        auto loops = std::make_unique<Loops>();
        loops->looptime = loopDuration_;
        loops->left.create(context, loopDuration_);
        loops->right.create(context, loopDuration_);
        return loops;
    }

    HandOver<Loops> loops_;
    DeferredReset pendingReset_;
    RampedParameter reverbDuration_;
    float loopDuration_ = 0.1f;
};

}  // namespace tessaly
