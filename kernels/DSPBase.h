#pragma once
// The base of every real-time signal kernel: per-parameter ramps, sample-accurate slicing of a
// render call at its event times, bypass, and the process-wide registry of kernels by code and
// of parameter addresses by name.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/audio/ChannelView.h"
#include "platform/audio/Time.h"
#include "platform/dsp/Constants.h"
#include "platform/dsp/Glide.h"
#include "platform/units/RenderEvents.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

// A run of frames inside the current render call.
struct FrameRange {
    uint32_t start = 0;
    uint32_t count = 0;
};

// Ramp state of one parameter: the glide (goal, increment, remaining) belongs to the render thread;
// any thread writes `target` and then bumps `changeCounter`. The render thread only reads `target`
// for these writes, so none of them is ever lost.
struct RampedParameter : platform::dsp::LinearGlide {
    std::atomic<float> target{0.0f};
    std::atomic<int32_t> changeCounter{0};
    int32_t seenCounter = 0;
    // Immediate sets while rendering: the render thread jumps instead of gliding.
    std::atomic<int32_t> jumpCounter{0};
    int32_t seenJumps = 0;

    RampedParameter() = default;
    explicit RampedParameter(float start) : LinearGlide(start), target(start) {}

    // The value of the current frame, then one frame on. The first frame of a ramp gives the value
    // it started from, its last frame goal + increment.
    float getAndStep() noexcept { return next(); }
    // The value currently sounding, without advancing.
    float current() const noexcept { return sounding(); }
    // Advances without producing values (bypass keeps ramps on time).
    void stepBy(uint32_t frames) noexcept { skip(frames); }
};

class DSPBase {
public:
    static constexpr size_t kMaxParameters = 128;
    using CreateFunction = DSPBase* (*)();

    DSPBase(int inputBusCount, bool canProcessInPlace);
    virtual ~DSPBase();
    DSPBase(const DSPBase&) = delete;
    DSPBase& operator=(const DSPBase&) = delete;

    // Renders the frames of the range into outputBufferList (render thread).
    virtual void process(FrameRange range) noexcept = 0;
    // Any thread. Ramped unless immediate or not initialised. A value that is not finite is
    // ignored: it would stay in the kernel's state.
    virtual void setParameter(AUParameterAddress address, AUValue value, bool immediate) noexcept;
    // The requested value (not the one sounding in a ramp); 0 for an unknown address.
    virtual AUValue getParameter(AUParameterAddress address) noexcept;
    // Any thread, also while rendering: a kernel with state to clear asks for it here and clears
    // it on the render thread at its next call.
    virtual void reset() {}
    virtual void setWavetable(const float* table, size_t length, int index);
    virtual void init(int channelCount, double sampleRate);
    virtual void deinit();
    virtual void handleMIDIEvent(const AUMIDIEvent& event) noexcept;
    // Render thread. A value that is not finite is ignored.
    virtual void startRamp(const AUParameterEvent& event) noexcept;

    // One render call: applies the events in time order between runs of process.
    void processWithEvents(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                           const AURenderEvent* events) noexcept;
    void handleOneEvent(const AURenderEvent* event) noexcept;
    void processOrBypass(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) noexcept;
    // Render thread: `frames` pass as silence (see AUAudioUnit::skipSilence), the parameter
    // changes made meanwhile taken as a call takes them. Nothing moves while bypassed.
    void skipSilence(int64_t sampleTime, AUAudioFrameCount frames) noexcept;
    // Whether the kernel has state that runs free of its input (it overrides advanceSilence).
    virtual bool movesThroughSilence() const noexcept { return false; }
    // Copies output channel 0 over the other output channels (kernels that compute one channel).
    void cloneFirstChannel(FrameRange range) noexcept;

    // ⌊sampleRate × 0.02f⌋: 881 frames at 44.1 kHz, 959 at 48 kHz.
    int64_t rampFrames() const noexcept;

    // Registry. Registering a code or a parameter name twice ends the program.
    static void addCreateFunction(const char* name, CreateFunction function);
    static DSPBase* create(const char* name);
    // Every code registered so far, in byte order.
    static std::vector<std::string> registeredCodes();
    static void addParameter(const char* name, AUParameterAddress address);

    // Not owned: the unit's input buffers, one per input bus.
    std::vector<AudioBufferList*> internalBufferLists;
    int32_t channelCount = 2;
    double sampleRate = platform::dsp::kDefaultSampleRate;
    // Read by setParameter on any thread while init and deinit write it.
    std::atomic<bool> isInitialized{false};
    int64_t now = 0;
    // Indexed by address; a kernel fills it from 0 upward without gaps. Not owned.
    RampedParameter* parameters[kMaxParameters] = {};
    std::vector<AudioBufferList*> inputBufferLists;
    AudioBufferList* outputBufferList = nullptr;
    bool canProcessInPlace = false;
    std::atomic<bool> isStarted{true};
    // False for a kernel that has an input bus but never reads it: bypassed, it outputs silence
    // instead of whatever the host's buffer held.
    bool readsInput = true;
    // Seconds over which switching bypass crossfades between the processed and the bypassed
    // signal; 0 switches at once. A kernel sets it before init (it sizes a buffer there).
    double bypassFadeSeconds = 0;

protected:
    // What `frames` of silent input would move on in a kernel whose state runs free of its input
    // (an oscillator's phase, a control grid), exactly as process would; the default moves nothing.
    virtual void advanceSilence(AUAudioFrameCount frames) noexcept { (void)frames; }
    // Channel c of a buffer list.
    static float* channel(AudioBufferList* list, int c) noexcept {
        return platform::ChannelView(list)[static_cast<uint32_t>(c)];
    }
    // Channel c of an input: a bus with fewer channels than the output (a mono source into a
    // stereo kernel) feeds its last channel to the rest, as the engine's mixers do. Null only for
    // a list without channels.
    static float* inputChannelOf(AudioBufferList* list, int c) noexcept {
        const platform::ChannelView view(list);
        if (view.count() == 0) return nullptr;
        return view[std::min(static_cast<uint32_t>(c), view.count() - 1)];
    }

private:
    static constexpr uint32_t kFadeChunk = 256;

    void checkParameterChanges() noexcept;
    void bypassRange(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) noexcept;
    // Renders while the bypass crossfade runs; returns the frames it covered.
    AUAudioFrameCount crossfadeRange(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) noexcept;

    std::vector<float> dry_;  // kFadeChunk frames per channel, sized at init
    uint32_t fadeFrames_ = 0;
    uint32_t fadeLeft_ = 0;
    bool sounding_ = true;  // the bypass state the output is heading to
    // Bumped after any parameter's counter: a call whose count is unchanged skips the scan of
    // every parameter (each on lines of its own, which a busy host's other work has evicted).
    std::atomic<uint32_t> parameterChanges_{0};
    uint32_t seenParameterChanges_ = 0;
};

// For callers outside the kernel layer: the code's four bytes, most significant first.
DSPBase* tyCreateDSP(uint32_t code);
AUParameterAddress tyGetParameterAddress(const char* name);

}  // namespace tessaly
