/*
 * Runs one delay line per channel and hands the two to the renderer as a single Lines object.
 * Control calls build a fresh pair with makeLines and publish it, and process acquires a pair once
 * per call, so a new maximum never resizes memory in use. Each pair carries its own maximumTime,
 * which keeps the clamp in process matched to the buffers being played.
 */
#include "kernels/signal/VariableDelayDSP.h"

#include <algorithm>

#include "engine/Log.h"
#include "kernels/KernelChecks.h"

namespace tessaly {

VariableDelayDSP::VariableDelayDSP() : SignalModuleDSPBase(1, false) {
    parameters[timeAddress] = &time_;
    parameters[feedbackAddress] = &feedback_;
}

std::unique_ptr<VariableDelayDSP::Lines> VariableDelayDSP::makeLines() {
    auto lines = std::make_unique<Lines>();
    lines->maximumTime = maximumTime_;
    lines->left.create(context, maximumTime_);
    lines->right.create(context, maximumTime_);
    return lines;
}

void VariableDelayDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    pendingReset_.clear();
    // Lines from an earlier initialisation were sized for its sample rate, so they go before new
    // ones are published.
    lines_.clear();
    lines_.publish(makeLines());
}

void VariableDelayDSP::deinit() {
    SignalModuleDSPBase::deinit();
    lines_.clear();
}

void VariableDelayDSP::reset() { pendingReset_.request(); }

void VariableDelayDSP::setMaximumTime(float seconds) {
    sp_context probe;
    // The size check needs only a rate, so a stand-alone context lets it work before init too.
    probe.sr = context ? context->sr : static_cast<int32_t>(sampleRate);
    // The negated comparison also refuses NaN, which a plain seconds < 0 would let through.
    if (!(seconds >= 0.0f) || sp_vdelay_buffer_size(&probe, seconds) == 0) {
        Log("Variable delay: maximum time", seconds, "s refused, its delay line would not fit 32-bit sizes");
        return;
    }
    maximumTime_ = seconds;
    if (context) lines_.publish(makeLines());
}

void VariableDelayDSP::process(FrameRange range) noexcept {
    Lines* lines = lines_.acquire();
    if (!lines) return;
    if (pendingReset_.take()) lines->clear(context);
    const StereoBuffers io = stereoBuffers();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        // A negative time would read ahead of the write position.
        const float time = std::clamp(time_.getAndStep(), 0.0f, lines->maximumTime);
        const float feedback = feedback_.getAndStep();
        lines->left->del = lines->right->del = time;
        lines->left->feedback = lines->right->feedback = feedback;
        // The ramps have already stepped, so they keep time without channels.
        if (io.channels == 0) continue;
        sp_vdelay_compute(context, lines->left.get(), &io.in0[i], &io.out0[i]);
        if (io.out1) sp_vdelay_compute(context, lines->right.get(), &io.in1[i], &io.out1[i]);
    }
    // Non-finite input would stay in the line, and with feedback circulate for ever.
    if (io.channels > 0 && !(allFinite(io.out0, range) && (!io.out1 || allFinite(io.out1, range))))
        lines->clear(context);
}

void tyVariableDelaySetMaximumTime(DSPBase* dsp, float seconds) {
    checkedKernel<VariableDelayDSP>(dsp, __func__, "VariableDelayDSP", 77)->setMaximumTime(seconds);
}

}  // namespace tessaly
