#include "kernels/signal/PhaserDSP.h"

#include <algorithm>
#include <iterator>

namespace tessaly {

PhaserDSP::PhaserDSP() : SignalModuleDSPBase(1, true) {
    // Switching in or out crossfades instead of jumping between the two signals.
    bypassFadeSeconds = 0.005;
    parameters[notchMinimumFrequencyAddress] = &notchMinimumFrequency_;
    parameters[notchMaximumFrequencyAddress] = &notchMaximumFrequency_;
    parameters[notchWidthAddress] = &notchWidth_;
    parameters[notchFrequencyAddress] = &notchFrequency_;
    parameters[vibratoModeAddress] = &vibratoMode_;
    parameters[depthAddress] = &depth_;
    parameters[feedbackAddress] = &feedback_;
    parameters[invertedAddress] = &inverted_;
    parameters[lfoBPMAddress] = &lfoBPM_;
}

void PhaserDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    phaser_.create(context);
    pendingReset_.clear();
}

void PhaserDSP::deinit() {
    SignalModuleDSPBase::deinit();
    phaser_.destroy();
}

void PhaserDSP::reset() { pendingReset_.request(); }

void PhaserDSP::stepSettings() noexcept {
    phaser_->minNotch1Freq = notchMinimumFrequency_.getAndStep();
    phaser_->maxNotch1Freq = notchMaximumFrequency_.getAndStep();
    phaser_->notchWidth = notchWidth_.getAndStep();
    phaser_->notchFreq = notchFrequency_.getAndStep();
    phaser_->vibratoMode = vibratoMode_.getAndStep();
    phaser_->depth = depth_.getAndStep();
    phaser_->feedbackGain = feedback_.getAndStep();
    phaser_->invert = inverted_.getAndStep();
    phaser_->lfobpm = lfoBPM_.getAndStep();
}

void PhaserDSP::process(FrameRange range) noexcept {
    // The module keeps its state in its record: re-initialising allocates nothing.
    if (pendingReset_.take()) phaser_.init(context);
    const StereoBuffers io = stereoBuffers();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        stepSettings();
        io.compute(sp_phaser_compute, context, phaser_.get(), i);
    }
    // A sample that was not finite must not stay in the all-pass chains; the LFO keeps its phase.
    if (!sp_phaser_chains_finite(phaser_.get())) sp_phaser_clear_chains(phaser_.get());
}

// Frame by frame while a setting glides (the chains take silence), then the LFO alone.
void PhaserDSP::advanceSilence(AUAudioFrameCount frames) noexcept {
    if (pendingReset_.take()) phaser_.init(context);
    RampedParameter* glides[] = {&notchMinimumFrequency_, &notchMaximumFrequency_, &notchWidth_, &notchFrequency_,
                                 &vibratoMode_, &depth_, &feedback_, &inverted_, &lfoBPM_};
    uint32_t i = 0;
    const float zero = 0;
    for (float out1 = 0, out2 = 0;
         i < frames && std::any_of(std::begin(glides), std::end(glides), [](const RampedParameter* p) { return p->active(); });
         ++i) {
        stepSettings();
        sp_phaser_compute(context, phaser_.get(), &zero, &zero, &out1, &out2);
    }
    sp_phaser_skip(context, phaser_.get(), frames - i);
}

}  // namespace tessaly
