#pragma once
// Base of the kernels that run signal modules (kernels/modules): owns the module context between
// init and deinit, and keeps the MIDI trigger value.
//
// Writing a kernel over a module:
//   - Construct with (1, true) for an effect, (0, true) for a generator; declare one
//     RampedParameter per registered parameter in address order and enter each in `parameters`
//     at its address (0 first, no gaps).
//   - init: call SignalModuleDSPBase::init first, then create and init the module records with
//     `context` (left record, then right record).
//   - process: per frame, getAndStep() every ramp in address order and store the values in the
//     records; read both input samples before writing either output (the buffers may be the
//     same); compute. Use processedChannels() rather than assuming two channels: a one-channel
//     format has no second buffer. Generators compute channel 0 and call cloneFirstChannel.
//   - reset: only while isInitialized, init the records again; ramps are left alone.
//   - deinit: call SignalModuleDSPBase::deinit, then destroy the records.
//   - Register the kernel with one row in kernels/SignalKernelTable.cpp.
// Nothing in process may allocate, lock or print.
#include "kernels/DSPBase.h"
#include "kernels/modules/SignalModule.h"

namespace tessaly {

class SignalModuleDSPBase : public DSPBase {
public:
    SignalModuleDSPBase(int inputBusCount, bool canProcessInPlace);
    ~SignalModuleDSPBase() override;

    // Creates a fresh context at the truncated sample rate and the channel count.
    void init(int channelCount, double sampleRate) override;
    // Destroys the context; until the next init there is none.
    void deinit() override;
    // A note-on with a non-zero velocity sets triggerValue to 1; everything else is ignored.
    void handleMIDIEvent(const AUMIDIEvent& event) override;
    // Per-sample hook; copies the input.
    virtual void processSample(int channel, const float* in, float* out);

    // Channels a stereo kernel writes: 2, or 1 for a one-channel format.
    int processedChannels() const { return channelCount < 2 ? (channelCount < 1 ? 0 : 1) : 2; }

    sp_context* context = nullptr;
    // Survives init, deinit and reset; triggered kernels clear it after the run that used it.
    float triggerValue = 0.0f;

protected:
    float* inputChannel(int bus, int c) { return channel(inputBufferLists[static_cast<size_t>(bus)], c); }
    float* outputChannel(int c) { return channel(outputBufferList, c); }
};

}  // namespace tessaly
