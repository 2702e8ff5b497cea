/*
 * Shapes the input with a gain that the ADSR module computes frame by frame. MIDI messages only
 * set triggerValue; process hands it to the module as the gate, together with the four ramped
 * settings. init must run before process, which uses the module without testing for it.
 */
#include "kernels/signal/AmplitudeEnvelopeDSP.h"

namespace tessaly {

AmplitudeEnvelopeDSP::AmplitudeEnvelopeDSP() : SignalModuleDSPBase(1, true) {
    parameters[attackDurationAddress] = &attackDuration_;
    parameters[decayDurationAddress] = &decayDuration_;
    parameters[sustainLevelAddress] = &sustainLevel_;
    parameters[releaseDurationAddress] = &releaseDuration_;
}

void AmplitudeEnvelopeDSP::init(int channels, double rate) {
    SignalModuleDSPBase::init(channels, rate);
    adsr_.create(context);
    pendingReset_.clear();
}

void AmplitudeEnvelopeDSP::deinit() {
    SignalModuleDSPBase::deinit();
    adsr_.destroy();
}

void AmplitudeEnvelopeDSP::reset() noexcept {
    pendingReset_.request();
}

void AmplitudeEnvelopeDSP::handleMIDIEvent(const AUMIDIEvent& event) noexcept {
    // The mask drops the channel nibble, so 0x93 is handled like 0x90. Velocity 127 opens the gate
    // at 1.0, velocity 64 at about 0.504.
    const uint8_t status = event.data[0] & 0xF0;
    if (status == 0x80)
        triggerValue = 0.0f;
    else if (status == 0x90 && event.length >= 3)
        triggerValue = static_cast<float>(event.data[2] / 127.0);
}

void AmplitudeEnvelopeDSP::process(FrameRange range) noexcept {
    if (pendingReset_.take()) adsr_.init(context);
    const StereoBuffers io = stereoBuffers();
    sp_adsr* adsr = adsr_.get();
    for (uint32_t i = range.start; i < range.start + range.count; ++i) {
        adsr->atk = attackDuration_.getAndStep();
        adsr->dec = decayDuration_.getAndStep();
        adsr->sus = sustainLevel_.getAndStep();
        adsr->rel = releaseDuration_.getAndStep();
        sp_adsr_compute(context, adsr, &triggerValue, &envelope_);
        // Without channels nothing is written, but the ramps and the envelope have already
        // advanced for this frame.
        if (io.channels == 0) continue;
        const float x0 = io.in0[i];
        if (io.channels > 1) {
            const float x1 = io.in1[i];
            io.out0[i] = x0 * envelope_;
            io.out1[i] = x1 * envelope_;
        } else {
            io.out0[i] = x0 * envelope_;
        }
    }
}

}  // namespace tessaly
