#pragma once
// Base of the kernels that run signal modules (kernels/modules): owns the module context between
// init and deinit, and keeps the MIDI trigger value.
//
// Writing a kernel over a module:
//   - Construct with (1, true) for an effect, (0, true) for a generator; declare one
//     RampedParameter per registered parameter in address order and enter each in `parameters`
//     at its address (0 first, no gaps).
//   - Hold each module record in a ModuleRecord; init: call SignalModuleDSPBase::init first,
//     then create() the records with `context` (left record, then right record).
//   - process: per frame, getAndStep() every ramp in address order and store the values in the
//     records; read both input samples before writing either output (the buffers may be the
//     same); compute. Take the buffers from stereoBuffers() rather than assuming two channels:
//     a one-channel format has no second buffer. Generators compute channel 0 and call cloneFirstChannel.
//   - reset: request it from a DeferredReset that process takes (reset may come from any thread,
//     also while rendering or while render resources are released); ramps are left alone.
//   - After each run, state that is no longer finite (a NaN or infinite input sample) is cleared,
//     so the kernel's output is finite again within its memory length.
//   - deinit: call SignalModuleDSPBase::deinit, then destroy the records.
//   - Register the kernel with one row in kernels/signal/SignalKernels.cpp.
// Nothing in process may allocate, lock or print; process is noexcept.
#include <atomic>

#include "kernels/DSPBase.h"
#include "kernels/modules/SignalModule.h"

namespace tessaly {

// Owns one module record: created and initialised by create, freed by destroy, by a later create
// and by the destructor. Init's arguments after the context and record are passed through.
template <typename Module, int (*Create)(Module**), auto Init, int (*Destroy)(Module**)>
class ModuleRecord {
public:
    ModuleRecord() = default;
    ~ModuleRecord() { destroy(); }
    ModuleRecord(const ModuleRecord&) = delete;
    ModuleRecord& operator=(const ModuleRecord&) = delete;

    template <typename... Args>
    void create(sp_context* context, Args... args) {
        destroy();
        Create(&record_);
        Init(context, record_, args...);
    }
    // Sets defaults and clears the state of the existing record.
    template <typename... Args>
    void init(sp_context* context, Args... args) {
        Init(context, record_, args...);
    }
    void destroy() {
        if (record_) Destroy(&record_);
    }

    Module* get() const { return record_; }
    Module* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

private:
    Module* record_ = nullptr;
};

// A reset asked for on any thread and carried out by the render thread at the start of its next
// call, so a module is never re-initialised while it computes.
class DeferredReset {
public:
    void request() noexcept { pending_.store(true, std::memory_order_release); }
    // In init: a fresh record has nothing to reset.
    void clear() noexcept { pending_.store(false, std::memory_order_relaxed); }
    // Render thread: true once per request.
    bool take() noexcept {
        return pending_.load(std::memory_order_relaxed) && pending_.exchange(false, std::memory_order_acq_rel);
    }

private:
    std::atomic<bool> pending_{false};
};

// The channel buffers of a stereo kernel over input bus 0 for one render call. With one channel
// the right input reads the left one and there is no right output.
struct StereoBuffers {
    int channels = 0;
    float* in0 = nullptr;
    float* out0 = nullptr;
    float* in1 = nullptr;
    float* out1 = nullptr;

    // Frame i through a two-in, two-out module; both inputs are read before either output is
    // written (the buffers may be the same). Does nothing without channels.
    template <typename Module>
    void compute(int (*computeFrame)(sp_context*, Module*, const float*, const float*, float*, float*),
                 sp_context* context, Module* module, uint32_t i) const noexcept {
        if (channels == 0) return;
        const float left = in0[i];
        const float right = in1[i];
        float outLeft = 0.0f;
        float outRight = 0.0f;
        computeFrame(context, module, &left, &right, &outLeft, &outRight);
        out0[i] = outLeft;
        if (out1) out1[i] = outRight;
    }
};

class SignalModuleDSPBase : public DSPBase {
public:
    SignalModuleDSPBase(int inputBusCount, bool canProcessInPlace);
    ~SignalModuleDSPBase() override;

    // Creates a fresh context at the truncated sample rate and the channel count.
    void init(int channelCount, double sampleRate) override;
    // Destroys the context; until the next init there is none.
    void deinit() override;
    // A note-on with a non-zero velocity sets triggerValue to 1; everything else is ignored.
    void handleMIDIEvent(const AUMIDIEvent& event) noexcept override;
    // Per-sample hook; copies the input.
    virtual void processSample(int channel, const float* in, float* out) noexcept;

    // Channels a stereo kernel writes: 2, or 1 for a one-channel format.
    int processedChannels() const noexcept { return channelCount < 2 ? (channelCount < 1 ? 0 : 1) : 2; }

    sp_context* context = nullptr;
    // Survives init, deinit and reset; triggered kernels clear it after the run that used it.
    float triggerValue = 0.0f;

protected:
    float* inputChannel(int bus, int c) noexcept { return inputChannelOf(inputBufferLists[static_cast<size_t>(bus)], c); }
    float* outputChannel(int c) noexcept { return channel(outputBufferList, c); }
    StereoBuffers stereoBuffers() noexcept {
        const int channels = processedChannels();
        float* in0 = inputChannel(0, 0);
        float* out0 = outputChannel(0);
        return {channels, in0, out0, channels > 1 ? inputChannel(0, 1) : in0, channels > 1 ? outputChannel(1) : nullptr};
    }
};

}  // namespace tessaly
