/*
 * Renders a struck bar into channel 0 and copies it to the other channels. MIDI events restart the
 * bar at once, while reset only leaves a request that process takes up before its first frame. The
 * strike travels from the base's triggerValue through a local trigger into the module.
 */
#include "kernels/signal/MetalBarDSP.h"

namespace tessaly {

MetalBarDSP::MetalBarDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void MetalBarDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    bar_.create(context, kStiffness, kHighFrequencyLoss);
    // The bar was just built at rest, so an older request has nothing left to do.
    pendingReset_.clear();
}

void MetalBarDSP::deinit() {
    SignalModuleDSPBase::deinit();
    bar_.destroy();
}

void MetalBarDSP::reset() { pendingReset_.request(); }

void MetalBarDSP::handleMIDIEvent(const AUMIDIEvent& event) noexcept {
    // The grid keeps its size, so the restart clears it in place without allocating.
    if (bar_) bar_.init(context, kStiffness, kHighFrequencyLoss);
    SignalModuleDSPBase::handleMIDIEvent(event);
}

void MetalBarDSP::process(FrameRange range) noexcept {
    if (!bar_ || channelCount < 1) return;
    if (pendingReset_.take()) bar_.init(context, kStiffness, kHighFrequencyLoss);
    float* out = outputChannel(0);
    sp_bar* b = bar_.get();
    // Counted locally, so the shared counter is touched at most once per call.
    uint64_t failed = 0;
    // The note-on restarts the model once, at the first frame of its slice.
    float trigger = triggerValue;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        b->bcL = parameters_[leftBoundaryConditionAddress].getAndStep();
        b->bcR = parameters_[rightBoundaryConditionAddress].getAndStep();
        b->T30 = parameters_[decayDurationAddress].getAndStep();
        b->scan = parameters_[scanSpeedAddress].getAndStep();
        b->pos = parameters_[positionAddress].getAndStep();
        b->vel = parameters_[strikeVelocityAddress].getAndStep();
        b->wid = parameters_[strikeWidthAddress].getAndStep();
        if (!sp_bar_compute(context, b, &trigger, &out[i])) {
            out[i] = 0.0f;
            ++failed;
        }
        // Later frames of the slice must not strike again.
        trigger = 0.0f;
    }
    if (failed) failedSamples_.fetch_add(failed, std::memory_order_relaxed);
    cloneFirstChannel(range);
    // The strike is used up; left at 1 it would hit the bar again in the next slice.
    if (triggerValue == 1.0f) triggerValue = 0.0f;
}

}  // namespace tessaly
