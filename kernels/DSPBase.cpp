/*
 * Drives a kernel through a render call and keeps the registries of kernels and parameter
 * addresses. A call first takes up parameter values posted by other threads, then is cut at event
 * times, and each slice goes to process, to the bypass crossfade or to the bypass copy. Once init
 * has run, other threads post values through atomics only, and the glide fields are moved by the
 * render thread. init must come before rendering, since it sets the channel count and sizes the
 * crossfade buffer.
 */
#include "kernels/DSPBase.h"
#include "platform/foundation/Error.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace tessaly {

namespace {

// Zero-initialised before any load-time registration runs, whatever the initialisation order.
std::map<std::string, DSPBase::CreateFunction>* factoryMap = nullptr;
std::map<std::string, AUParameterAddress>* paramMap = nullptr;

// Release builds keep these checks: a registry in a bad state is a build error of the program.
[[noreturn]] void assertionFailure(const char* condition, const char* function, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "Assertion failed: (%s), function %s, file DSPBase, line %d.", condition, function, line);
    platform::failure(text);
}

}  // namespace

// A negative bus count becomes zero. The entries start null and have to be pointed at buffers
// before a slice reads them.
DSPBase::DSPBase(int inputBusCount, bool inPlace)
    : inputBufferLists(static_cast<size_t>(std::max(inputBusCount, 0)), nullptr), canProcessInPlace(inPlace) {}

DSPBase::~DSPBase() = default;

int64_t DSPBase::rampFrames() const noexcept { return platform::dsp::glideFrames(sampleRate); }

void DSPBase::setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept {
    if (address >= kMaxParameters || !std::isfinite(value)) return;
    RampedParameter* p = parameters[address];
    if (!p) return;
    // Before init the glide fields are written directly, so the first rendered frame already has
    // the value. Afterwards they belong to the render thread and only the atomics are touched.
    if (!isInitialized.load(std::memory_order_acquire)) {
        p->target.store(value);
        p->goal = value;
        p->increment = 0.0f;
        p->remaining = 0;
    } else {
        p->target.store(value, std::memory_order_release);
        // The glide belongs to the render thread: it jumps at its next change check.
        if (immediate) p->jumpCounter.fetch_add(1, std::memory_order_release);
        // The counters are raised after the target is stored, the kernel-wide one last.
        // checkParameterChanges reads them in the opposite order, so a count it sees as new always
        // comes with its value.
        p->changeCounter.fetch_add(1);
        parameterChanges_.fetch_add(1, std::memory_order_release);
    }
}

AUValue DSPBase::getParameter(AUParameterAddress address) noexcept {
    if (address >= kMaxParameters || !parameters[address]) return 0.0f;
    return parameters[address]->target.load();
}

void DSPBase::setWavetable(const float*, size_t, int) {}

void DSPBase::init(int channels, double rate) {
    channelCount = channels;
    sampleRate = rate;
    const double fade = bypassFadeSeconds * rate;
    // A fade that is zero, negative or not finite switches at once, and a long one is capped at a
    // million frames. For example, 0.5 seconds at 48 kHz gives 24000 frames.
    fadeFrames_ = fade > 0 && std::isfinite(fade) ? static_cast<uint32_t>(std::min(fade, 1e6)) : 0;
    fadeLeft_ = 0;
    // Starting from the current bypass state keeps the first slice from fading.
    sounding_ = isStarted.load(std::memory_order_acquire);
    // Allocated here so that the crossfade needs no allocation on the render thread.
    if (fadeFrames_ > 0) dry_.assign(size_t(std::max(channels, 0)) * kFadeChunk, 0.0f);
    isInitialized.store(true, std::memory_order_release);
}

void DSPBase::deinit() { isInitialized.store(false, std::memory_order_release); }

void DSPBase::handleMIDIEvent(const AUMIDIEvent&) noexcept {}

void DSPBase::startRamp(const AUParameterEvent& event) noexcept {
    if (event.parameterAddress >= kMaxParameters || !std::isfinite(event.value)) return;
    RampedParameter* p = parameters[event.parameterAddress];
    if (!p) return;
    const uint32_t n = event.rampDurationSampleFrames;
    if (n > 0) {
        // Read before the fields below change, so a ramp that arrives during a glide starts from
        // the value now sounding.
        const float current = p->current();
        p->goal = event.value;
        // The increment is the distance back to the start, per frame left. From 1 to 0 in 4 frames
        // it is 0.25, and the frames give 1, 0.75, 0.5 and 0.25 before the goal is reached.
        p->increment = (current - event.value) / static_cast<float>(n);
        p->remaining = n;
        // No counter is raised: getParameter reports the ramp's end, but checkParameterChanges
        // does not start a glide of its own over this ramp.
        p->target.store(event.value);
    } else {
        p->target.store(event.value);
        p->goal = event.value;
        p->increment = 0.0f;
        p->remaining = 0;
    }
}

void DSPBase::checkParameterChanges() noexcept {
    // A write that lands after this read bumps the count again: the next call scans.
    const uint32_t changes = parameterChanges_.load(std::memory_order_acquire);
    if (changes == seenParameterChanges_) return;
    seenParameterChanges_ = changes;
    const int64_t frames = rampFrames();
    // The scan ends at the first empty entry, so a parameter placed after a gap would never take
    // up its changes.
    for (size_t i = 0; i < kMaxParameters && parameters[i]; ++i) {
        RampedParameter& p = *parameters[i];
        const int32_t count = p.changeCounter.load(std::memory_order_acquire);
        // Unchanged parameters are left alone, as restarting them would stretch a glide already
        // under way.
        if (count == p.seenCounter) continue;
        p.seenCounter = count;
        // Read, never written back: a write landing meanwhile bumps the counter again and is
        // taken at the next call.
        const float t = p.target.load(std::memory_order_acquire);
        const int32_t jumps = p.jumpCounter.load(std::memory_order_acquire);
        // One immediate set since the last check is enough to jump, even if a ramped set followed
        // it; the jump then goes to the latest target.
        const bool jump = jumps != p.seenJumps;
        p.seenJumps = jumps;
        if (frames > 0 && !jump) {
            const float current = p.current();
            p.increment = (current - t) / static_cast<float>(frames);
            p.remaining = static_cast<uint32_t>(frames);
        } else {
            p.increment = 0.0f;
            p.remaining = 0;
        }
        p.goal = t;
    }
}

void DSPBase::processWithEvents(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                const AURenderEvent* events) noexcept {
    assert(timestamp);
    assert(outputBufferList && int(outputBufferList->mNumberBuffers) >= channelCount);
    now = static_cast<int64_t>(timestamp->mSampleTime);
    // Done before the events, so an event's ramp at the first frame replaces a glide started here.
    checkParameterChanges();
    AUAudioFrameCount remaining = frameCount;
    const AURenderEvent* event = events;
    while (remaining > 0) {
        if (!event) {
            // The rest is rendered as one slice. With 512 frames and a single event at frame 100,
            // the slices are 100 frames at offset 0 and 412 at offset 100.
            processOrBypass(remaining, frameCount - remaining);
            return;
        }
        // An event whose time has passed gives offset 0 and is applied before any more frames are
        // rendered.
        const int64_t offset = std::clamp<int64_t>(event->head.eventSampleTime - now, 0, remaining);
        if (offset > 0) {
            processOrBypass(static_cast<AUAudioFrameCount>(offset), frameCount - remaining);
            remaining -= static_cast<AUAudioFrameCount>(offset);
            now += offset;
        }
        // The body runs at least once, so each pass of the outer loop consumes an event even when
        // it rendered nothing. Events sharing one time are all applied before the next slice.
        do {
            handleOneEvent(event);
            event = event->head.next;
        } while (event && event->head.eventSampleTime <= now);
    }
}

void DSPBase::skipSilence(int64_t sampleTime, AUAudioFrameCount frames) noexcept {
    now = sampleTime;
    checkParameterChanges();
    // The state processOrBypass would render in; a bypass crossfade still under way sounds and
    // never reaches here.
    if (fadeFrames_ > 0 ? sounding_ : isStarted.load(std::memory_order_acquire)) {
        advanceSilence(frames);
    } else {
        // Glides move on as in bypassRange, so they still end on time.
        for (RampedParameter* p : parameters)
            if (p) p->stepBy(frames);
    }
}

void DSPBase::handleOneEvent(const AURenderEvent* event) noexcept {
    switch (event->head.eventType) {
        // Both kinds share startRamp, where the event's duration decides between a jump and a
        // ramp.
        case platform::AURenderEventType::parameter:
        case platform::AURenderEventType::parameterRamp: startRamp(event->parameter); break;
        case platform::AURenderEventType::MIDI: handleMIDIEvent(event->MIDI); break;
        default: break;
    }
}

void DSPBase::processOrBypass(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) noexcept {
    const bool started = isStarted.load(std::memory_order_acquire);
    // From rest the fade gets its full length. When reversed it gets the part already done: with
    // 480 frames and 180 left towards bypass the processed share is 180/480, and the new fade of
    // 300 frames begins at 1 - 300/480, the same 0.375.
    if (fadeFrames_ > 0 && started != sounding_) {
        sounding_ = started;
        // Turning back mid-fade starts from the mix that is sounding.
        fadeLeft_ = fadeFrames_ - std::min(fadeLeft_, fadeFrames_);
    }
    if (fadeLeft_ > 0) {
        // The fade may end inside the slice; the frames after it are rendered below in the settled
        // state.
        const AUAudioFrameCount done = crossfadeRange(frameCount, bufferOffset);
        frameCount -= done;
        bufferOffset += done;
        if (frameCount == 0) return;
    }
    if (fadeFrames_ > 0 ? sounding_ : started) {
        process({bufferOffset, frameCount});
        return;
    }
    bypassRange(frameCount, bufferOffset);
}

AUAudioFrameCount DSPBase::crossfadeRange(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) noexcept {
    AudioBufferList* in = inputBufferLists.empty() || !readsInput ? nullptr : inputBufferLists[0];
    const int channels = std::min<int>(channelCount, int(dry_.size() / kFadeChunk));
    const float span = static_cast<float>(fadeFrames_);
    AUAudioFrameCount done = 0;
    while (done < frameCount && fadeLeft_ > 0) {
        // Each piece is limited by the slice, the dry buffer and the fade. A slice of 512 with 300
        // fade frames left runs 256 and then 44, and returns 300.
        const uint32_t n = std::min({frameCount - done, kFadeChunk, fadeLeft_});
        const uint32_t start = bufferOffset + done;
        // The bypassed signal, kept before an in-place kernel overwrites it.
        for (int c = 0; c < channels; ++c) {
            float* dry = dry_.data() + size_t(c) * kFadeChunk;
            if (const float* from = inputChannelOf(in, c))
                std::memcpy(dry, from + start, n * sizeof(float));
            else
                std::memset(dry, 0, n * sizeof(float));
        }
        // The kernel runs in both directions of the fade, since the processed signal is part of
        // the mix even on the way to bypass.
        process({start, n});
        for (int c = 0; c < channels; ++c) {
            const float* dry = dry_.data() + size_t(c) * kFadeChunk;
            float* out = channel(outputBufferList, c) + start;
            for (uint32_t i = 0; i < n; ++i) {
                const float left = static_cast<float>(fadeLeft_ - i);
                // Over a span of 4 the processed share is 1, 0.75, 0.5, 0.25 towards bypass and 0,
                // 0.25, 0.5, 0.75 away from it. The settled state that follows supplies the final
                // 0 or 1.
                const float wet = sounding_ ? 1.0f - left / span : left / span;
                out[i] = dry[i] + wet * (out[i] - dry[i]);
            }
        }
        // Counted down only after all channels are mixed, so that they share the same gains.
        fadeLeft_ -= n;
        done += n;
    }
    return done;
}

void DSPBase::bypassRange(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) noexcept {
    // Comes before the in-place return below, which would otherwise freeze the glides of a
    // bypassed kernel.
    for (RampedParameter* p : parameters)
        if (p) p->stepBy(frameCount);
    const size_t bytes = size_t(frameCount) * sizeof(float);
    AudioBufferList* in = inputBufferLists.empty() || !readsInput ? nullptr : inputBufferLists[0];
    if (in == outputBufferList) return;  // in place: the output already holds the pulled input
    // Not in place, or a mixer whose first bus was pulled into its own buffers.
    for (int c = 0; c < channelCount; ++c) {
        float* out = channel(outputBufferList, c);
        if (!out) continue;
        // memmove is used because separate lists may still point at overlapping memory. An input
        // without channels gives silence.
        if (const float* from = inputChannelOf(in, c))
            std::memmove(out + bufferOffset, from + bufferOffset, bytes);
        else
            std::memset(out + bufferOffset, 0, bytes);
    }
}

void DSPBase::cloneFirstChannel(FrameRange range) noexcept {
    // An empty range or a single channel leaves nothing to copy.
    if (channelCount < 2 || range.count == 0) return;
    const float* first = channel(outputBufferList, 0) + range.start;
    for (int c = 1; c < channelCount; ++c)
        std::memcpy(channel(outputBufferList, c) + range.start, first, range.count * sizeof(float));
}

void DSPBase::addCreateFunction(const char* name, CreateFunction function) {
    if (!factoryMap) factoryMap = new std::map<std::string, CreateFunction>();
    if (factoryMap->count(name) != 0)
        assertionFailure("factoryMap->count(name) == 0 && \"redundant DSP kernel registration\"", "addCreateFunction",
                         __LINE__);
    (*factoryMap)[name] = function;
}

// An unknown code is printed and gives null, which the caller has to handle. Asking before
// anything is registered ends the program.
DSPBase* DSPBase::create(const char* name) {
    if (!factoryMap) assertionFailure("factoryMap && \"Fatal error: node factory not initialized.\"", "create", __LINE__);
    auto it = factoryMap->find(name);
    if (it != factoryMap->end()) return it->second();
    std::printf("Unknown DSPBase subclass: %s\n", name);
    std::fflush(stdout);
    return nullptr;
}

std::vector<std::string> DSPBase::registeredCodes() {
    std::vector<std::string> codes;
    if (factoryMap)
        for (const auto& entry : *factoryMap) codes.push_back(entry.first);
    return codes;
}

// The map is shared by the whole program, so a name must be unique across all kernels, not just
// within one.
void DSPBase::addParameter(const char* name, AUParameterAddress address) {
    if (!paramMap) paramMap = new std::map<std::string, AUParameterAddress>();
    if (paramMap->count(name) != 0)
        assertionFailure("paramMap->count(name) == 0 && \"Parameter already registered.\"", "addParameter", __LINE__);
    (*paramMap)[name] = address;
}

DSPBase* tyCreateDSP(uint32_t code) {
    // 0x6170616E becomes "apan". The closing zero makes the four bytes a C string, so a zero byte
    // in the code would end the name early.
    const char name[5] = {static_cast<char>((code >> 24) & 0xFF), static_cast<char>((code >> 16) & 0xFF),
                          static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF), 0};
    return DSPBase::create(name);
}

AUParameterAddress tyGetParameterAddress(const char* name) {
    if (!paramMap)
        assertionFailure("paramMap && \"tyGetParameterAddress: Fatal error: parameter map not initialized.\"",
                         "tyGetParameterAddress", __LINE__);
    auto it = paramMap->find(name);
    // An unknown name is printed and gives 0, which is also the first address of a kernel.
    if (it != paramMap->end()) return it->second;
    std::printf("tyGetParameterAddress: Unknown parameter name: %s\n", name);
    std::fflush(stdout);
    return 0;
}

}  // namespace tessaly
