/*
 * Creates the sp_context that derived kernels hand to their modules, frees it in deinit or the
 * destructor, and turns MIDI note-ons into a trigger value.
 */
#include "kernels/SignalModuleDSPBase.h"

namespace tessaly {

SignalModuleDSPBase::SignalModuleDSPBase(int inputBusCount, bool inPlace) : DSPBase(inputBusCount, inPlace) {}

SignalModuleDSPBase::~SignalModuleDSPBase() {
    if (context) sp_destroy(&context);
}

void SignalModuleDSPBase::init(int channels, double rate) {
    DSPBase::init(channels, rate);
    // A second init without a deinit in between replaces the old context instead of leaking it.
    if (context) sp_destroy(&context);
    sp_create(&context);
    context->sr = static_cast<int32_t>(rate);
    context->nchan = channels;
}

void SignalModuleDSPBase::deinit() {
    DSPBase::deinit();
    if (context) sp_destroy(&context);
}

void SignalModuleDSPBase::handleMIDIEvent(const AUMIDIEvent& event) noexcept {
    // A note-on with velocity 0 is a note-off: it must not start a sound.
    if ((event.data[0] & 0xF0) == 0x90 && event.length >= 3 && event.data[2] > 0) triggerValue = 1.0f;
}

void SignalModuleDSPBase::processSample(int, const float* in, float* out) noexcept { *out = *in; }

}  // namespace tessaly
