/*
 * Renders one plucked string into channel 0 and copies it to the others. A note-on arrives as
 * triggerValue, which process() passes to the model for one frame and then puts back to 0.
 */
#include "kernels/signal/PluckedStringDSP.h"

namespace tessaly {

PluckedStringDSP::PluckedStringDSP() : SignalModuleDSPBase(0, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void PluckedStringDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    pluck_.create(context, kInitialFrequency);
    pendingReset_.clear();
}

void PluckedStringDSP::deinit() {
    SignalModuleDSPBase::deinit();
    pluck_.destroy();
}

void PluckedStringDSP::reset() { pendingReset_.request(); }

void PluckedStringDSP::process(FrameRange range) noexcept {
    if (!pluck_ || channelCount < 1) return;
    // Done before the frames, so a note-on in the same slice still plucks the restarted string.
    if (pendingReset_.take()) pluck_.init(context, kInitialFrequency);
    float* out = outputChannel(0);
    sp_pluck* p = pluck_.get();
    // The note-on restarts the model once, at the first frame of its slice.
    float trigger = triggerValue;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        p->freq = parameters_[frequencyAddress].getAndStep();
        p->amp = parameters_[amplitudeAddress].getAndStep();
        sp_pluck_compute(context, p, &trigger, &out[i]);
        trigger = 0.0f;
    }
    cloneFirstChannel(range);
    // Otherwise the next slice would pluck again. With 64 frames, the first gets 1 and the other
    // 63 get 0.
    if (triggerValue == 1.0f) triggerValue = 0.0f;
}

}  // namespace tessaly
