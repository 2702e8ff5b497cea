/*
 * Renders one voice sample by sample into channel 0, then copies it to the other channels.
 */
#include "kernels/signal/VocalTractDSP.h"

namespace tessaly {

VocalTractDSP::VocalTractDSP() : SignalModuleDSPBase(0, true) {
    // The address doubles as the array index, so the enum order decides which ramp process reads.
    for (size_t a = 0; a < parameterCount; ++a) parameters[a] = &parameters_[a];
}

void VocalTractDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    wrapper_.create(context);
    // Starting values only: process overwrites all five from the ramps on its first frame.
    wrapper_->freq = 160.0f;
    wrapper_->pos = 0.5f;
    wrapper_->diam = 1.0f;
    wrapper_->tenseness = 0.6f;
    wrapper_->nasal = 0.0f;
}

void VocalTractDSP::deinit() {
    SignalModuleDSPBase::deinit();
    wrapper_.destroy();
}

void VocalTractDSP::process(FrameRange range) noexcept {
    if (!wrapper_ || channelCount < 1) return;
    float* out = outputChannel(0);
    sp_vocwrapper* w = wrapper_.get();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        w->freq = parameters_[frequencyAddress].getAndStep();
        w->pos = parameters_[tonguePositionAddress].getAndStep();
        w->diam = parameters_[tongueDiameterAddress].getAndStep();
        w->tenseness = parameters_[tensenessAddress].getAndStep();
        w->nasal = parameters_[nasalityAddress].getAndStep();
        sp_vocwrapper_compute(context, w, nullptr, &out[i]);
    }
    // Computing the voice again for each channel would advance the module more than once per
    // frame.
    cloneFirstChannel(range);
}

}  // namespace tessaly
