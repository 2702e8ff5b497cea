/*
 * Connects an audio unit to its kernel: setup and control calls are thin forwards, while the
 * render block gathers input and then runs the kernel. For one render call it points the kernel's
 * input lists at buffers, pulls each bus into them, hands over the output list and lets
 * processWithEvents do the rest. The kernel must have been given its channel count by
 * allocateRenderResourcesDSP before the block runs.
 */
#include "kernels/Bridge.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/audio/ChannelView.h"
#include "platform/units/Status.h"

namespace tessaly {

namespace {

void zeroList(AudioBufferList* list, AUAudioFrameCount frames) noexcept { platform::ChannelView(list).clear(frames); }

void setByteSizes(AudioBufferList* list, AUAudioFrameCount frames) noexcept {
    platform::ChannelView(list).setFrames(frames);
}

// Rendering goes on after a failed pull: that bus is silenced, the kernel still runs so its ramps
// and tails keep time, and the error is returned afterwards.
OSStatus render(DSPRef dsp, const AudioTimeStamp* timestamp, AUAudioFrameCount frames, platform::NSInteger outputBus,
                AudioBufferList* out, const AURenderEvent* events,
                const platform::AURenderPullInputBlock* pull) noexcept {
    // One output bus only; another is refused (this is the render thread, which must not end).
    if (outputBus != 0) return platform::kAudioUnitErr_InvalidElement;
    assert(timestamp && out);
    assert(int(out->mNumberBuffers) >= dsp->channelCount);
    OSStatus status = platform::noErr;
    const size_t busCount = dsp->inputBufferLists.size();
    // With one bus the input is pulled straight into the output buffers and the kernel overwrites
    // it there, so no copy is needed.
    if (busCount == 1 && dsp->canProcessInPlace) {
        dsp->inputBufferLists[0] = out;
        platform::AudioUnitRenderActionFlags flags = 0;
        // Without a pull, or when the pull fails, the kernel reads silence, never stale or failed audio.
        if (!pull || *pull == nullptr) {
            zeroList(out, frames);
        } else if (OSStatus s = (*pull)(&flags, timestamp, frames, 0, out); s != platform::noErr) {
            zeroList(out, frames);
            status = s;
        }
    } else {
        // With no input bus this loop does nothing and the kernel renders without pulling.
        for (size_t i = 0; i < busCount; ++i) {
            AudioBufferList* list = i < dsp->internalBufferLists.size() ? dsp->internalBufferLists[i] : nullptr;
            if (!list) {
                // In place with several buses but no own buffers for this one: nothing safe to read.
                list = out;
            }
            dsp->inputBufferLists[i] = list;
            // The sizes are set before the pull, so that the list describes this call's frames
            // rather than those of an earlier call.
            setByteSizes(list, frames);
            platform::AudioUnitRenderActionFlags flags = 0;
            if (!pull || *pull == nullptr) {
                zeroList(list, frames);
            } else if (OSStatus s = (*pull)(&flags, timestamp, frames, platform::NSInteger(i), list);
                       s != platform::noErr) {
                zeroList(list, frames);
                // The first failure is the one reported; later buses are still pulled.
                if (status == platform::noErr) status = s;
            }
        }
    }
    // Must precede processWithEvents, which writes through this pointer.
    dsp->outputBufferList = out;
    dsp->processWithEvents(timestamp, frames, events);
    return status;
}

}  // namespace

platform::AUInternalRenderBlock internalRenderBlockDSP(DSPRef dsp) {
    return [dsp](platform::AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frames,
                 platform::NSInteger outputBus, AudioBufferList* out, const AURenderEvent* events,
                 const platform::AURenderPullInputBlock* pull) -> OSStatus {
        return render(dsp, timestamp, frames, outputBus, out, events, pull);
    };
}

size_t inputBusCountDSP(DSPRef dsp) { return dsp->inputBufferLists.size(); }

bool canProcessInPlaceDSP(DSPRef dsp) { return dsp->canProcessInPlace; }

void setBufferDSP(DSPRef dsp, AudioBufferList* list, size_t index) {
    // Storing index 2 in an empty vector gives three entries, the first two null. The vector never
    // shrinks, and the lists stay owned by the caller.
    if (dsp->internalBufferLists.size() < index + 1) dsp->internalBufferLists.resize(index + 1, nullptr);
    dsp->internalBufferLists[index] = list;
}

void allocateRenderResourcesDSP(DSPRef dsp, uint32_t channelCount, double sampleRate) {
    dsp->init(static_cast<int>(channelCount), sampleRate);
}

void deallocateRenderResourcesDSP(DSPRef dsp) { dsp->deinit(); }

void resetDSP(DSPRef dsp) { dsp->reset(); }

void setParameterValueDSP(DSPRef dsp, AUParameterAddress address, AUValue value) {
    dsp->setParameter(address, value, false);
}

AUValue getParameterValueDSP(DSPRef dsp, AUParameterAddress address) { return dsp->getParameter(address); }

// Stored inverted, as the kernel keeps "started" rather than "bypassed". The render thread reads
// it at its next slice and begins a crossfade there if the kernel has one.
void setBypassDSP(DSPRef dsp, bool bypassed) { dsp->isStarted.store(!bypassed, std::memory_order_release); }

bool getBypassDSP(DSPRef dsp) { return !dsp->isStarted.load(std::memory_order_acquire); }

void setWavetableDSP(DSPRef dsp, const float* table, size_t length, int index) {
    dsp->setWavetable(table, length, index);
}

void deleteDSP(DSPRef dsp) { delete dsp; }

}  // namespace tessaly
