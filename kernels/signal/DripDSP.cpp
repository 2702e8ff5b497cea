/*
 * Synthesises water drops with one module, writes them to channel 0 and clones that channel to the
 * rest. init has to create the module before process renders anything, and reset only leaves a
 * request that a later render call takes.
 */
#include "kernels/signal/DripDSP.h"

namespace tessaly {

DripDSP::DripDSP() : SignalModuleDSPBase(1, true) {
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
    // A generator: bypassed it is silent rather than passing the host's buffer on.
    readsInput = false;
}

void DripDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    drip_.create(context, kAttackDuration);
    // The module has just been set up by create, so an earlier reset request is dropped.
    pendingReset_.clear();
}

void DripDSP::deinit() {
    SignalModuleDSPBase::deinit();
    drip_.destroy();
}

void DripDSP::reset() { pendingReset_.request(); }

void DripDSP::process(FrameRange range) noexcept {
    // Returning here consumes neither the pending reset nor the trigger.
    if (!drip_ || channelCount < 1) return;
    if (pendingReset_.take()) drip_.init(context, kAttackDuration);
    float* out = outputChannel(0);
    sp_drip* d = drip_.get();
    // The note-on restarts the model once, at the first frame of its slice.
    float trigger = triggerValue;
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        d->num_tubes = parameters_[intensityAddress].getAndStep();
        d->damp = parameters_[dampingFactorAddress].getAndStep();
        d->shake_max = parameters_[energyReturnAddress].getAndStep();
        d->freq = parameters_[mainResonantFrequencyAddress].getAndStep();
        d->freq1 = parameters_[firstResonantFrequencyAddress].getAndStep();
        d->freq2 = parameters_[secondResonantFrequencyAddress].getAndStep();
        d->amp = parameters_[amplitudeAddress].getAndStep();
        sp_drip_compute(context, d, &trigger, &out[i]);
        trigger = 0.0f;
    }
    cloneFirstChannel(range);
    // Without this the next slice would start with the trigger still at 1 and restart the model
    // again.
    if (triggerValue == 1.0f) triggerValue = 0.0f;
}

}  // namespace tessaly
