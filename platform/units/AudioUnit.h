#pragma once
// AUAudioUnit: the audio-unit model every node renders through.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Buffer.h"
#include "platform/audio/Time.h"
#include "platform/dsp/Constants.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/units/Bus.h"
#include "platform/units/ComponentDescription.h"
#include "platform/units/EventQueue.h"
#include "platform/units/ObserverList.h"
#include "platform/units/AudioUnitState.h"
#include "platform/units/Parameter.h"
#include "platform/units/RenderEvents.h"
#include "platform/units/RenderFunction.h"

namespace platform {

using NSInteger = long;
using AudioUnitRenderActionFlags = uint32_t;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PreRender = 1u << 2;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRender = 1u << 3;
constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 1u << 4;

// The three render-path blocks are plain function pointers with a context (see RenderFunction.h);
// a lambda converts to each as it would to a std::function.
// Pulls input bus `inputBusNumber` into the given buffers (the callee writes into them).
using AURenderPullInputBlock = AURenderFunction<OSStatus(AudioUnitRenderActionFlags* actionFlags,
                                                      const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                                      NSInteger inputBusNumber, AudioBufferList* inputData)>;
// The unit's own render code. `pullInputBlock` is null when nothing feeds the inputs.
using AUInternalRenderBlock = AURenderFunction<OSStatus(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    NSInteger outputBusNumber, AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
    const AURenderPullInputBlock* pullInputBlock)>;
// What hosts call: checks the call, hands the unit its scheduled events, runs observers.
using AURenderBlock = AURenderFunction<OSStatus(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                             AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                             AudioBufferList* outputData, const AURenderPullInputBlock* pullInputBlock)>;
using AUScheduleMIDIEventBlock =
    std::function<void(AUEventSampleTime eventSampleTime, uint8_t cable, NSInteger length, const uint8_t* midiBytes)>;
using AUScheduleParameterBlock = std::function<void(AUEventSampleTime eventSampleTime, AUAudioFrameCount rampDuration,
                                                    AUParameterAddress parameterAddress, AUValue value)>;
using AURenderObserver = std::function<void(AudioUnitRenderActionFlags actionFlags, const AudioTimeStamp* timestamp,
                                            AUAudioFrameCount frameCount, NSInteger outputBusNumber)>;
using AUMIDIOutputEventBlock =
    std::function<OSStatus(AUEventSampleTime eventSampleTime, uint8_t cable, NSInteger length, const uint8_t* midiBytes)>;
// Tempo, time signature numerator and denominator, beat position, sample offset to next beat, downbeat position.
using AUHostMusicalContextBlock = std::function<bool(double* currentTempo, double* timeSignatureNumerator,
                                                     NSInteger* timeSignatureDenominator, double* currentBeatPosition,
                                                     NSInteger* sampleOffsetToNextBeat, double* currentMeasureDownbeatPosition)>;
using AUHostTransportStateFlags = uint32_t;
constexpr AUHostTransportStateFlags AUHostTransportStateChanged = 1;
constexpr AUHostTransportStateFlags AUHostTransportStateMoving = 2;
constexpr AUHostTransportStateFlags AUHostTransportStateRecording = 4;
constexpr AUHostTransportStateFlags AUHostTransportStateCycling = 8;
using AUHostTransportStateBlock = std::function<bool(AUHostTransportStateFlags* transportStateFlags,
                                                     double* currentSamplePosition, double* cycleStartBeatPosition,
                                                     double* cycleEndBeatPosition)>;

struct AUAudioUnitPreset {
    NSInteger number = 0;
    std::string name;
    bool operator==(const AUAudioUnitPreset&) const = default;
};

using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitParameterID = uint32_t;
constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;
constexpr AudioUnitPropertyID kAudioUnitProperty_ClassInfo = 0;
constexpr AudioUnitPropertyID kAudioUnitProperty_SampleRate = 2;
constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
constexpr AudioUnitPropertyID kAudioUnitProperty_ElementCount = 11;
constexpr AudioUnitPropertyID kAudioUnitProperty_Latency = 12;
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
constexpr AudioUnitPropertyID kAudioUnitProperty_TailTime = 20;
constexpr AudioUnitPropertyID kAudioUnitProperty_BypassEffect = 21;
constexpr AudioUnitPropertyID kAudioUnitProperty_LastRenderError = 22;
constexpr AudioUnitPropertyID kAudioUnitProperty_OfflineRender = 37;
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_ChannelMap = 2002;

class AUAudioUnit;
using AudioUnit = AUAudioUnit*;  // the raw handle of the C-style calls
using AudioUnitPropertyListenerProc = void (*)(void* inRefCon, AudioUnit inUnit, AudioUnitPropertyID inID,
                                               AudioUnitScope inScope, AudioUnitElement inElement);

class AUAudioUnit : public std::enable_shared_from_this<AUAudioUnit> {
public:
    // Subclasses call this first; it may throw platform::Error.
    explicit AUAudioUnit(const AudioComponentDescription& componentDescription,
                         AudioComponentInstantiationOptions options = 0);
    virtual ~AUAudioUnit();
    AUAudioUnit(const AUAudioUnit&) = delete;
    AUAudioUnit& operator=(const AUAudioUnit&) = delete;

    // Registration (idempotent: the last registration of a description wins) and instantiation.
    static void registerSubclass(AUAudioUnitFactory factory, const AudioComponentDescription& description,
                                 const std::string& name, uint32_t version);
    template <typename Unit>
    static void registerSubclass(const AudioComponentDescription& description, const std::string& name,
                                 uint32_t version) {
        registerSubclass(
            [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o) -> std::shared_ptr<AUAudioUnit> {
                return std::make_shared<Unit>(d, o);
            },
            description, name, version);
    }
    // The completion runs before this returns, on the calling thread, so a caller waiting on a
    // semaphore it signals never deadlocks.
    static void instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                            const std::function<void(std::shared_ptr<AUAudioUnit>, std::optional<Error>)>& completion);
    // Throws platform::Error when nothing is registered or the unit's initialiser fails.
    static std::shared_ptr<AUAudioUnit> instantiate(const AudioComponentDescription& description,
                                                    AudioComponentInstantiationOptions options = 0);

    const AudioComponentDescription& componentDescription() const { return description_; }
    const std::string& componentName() const { return componentName_; }
    uint32_t componentVersion() const { return componentVersion_; }
    AudioUnit audioUnit() { return this; }

    virtual AUAudioUnitBusArray& inputBusses() { return *inputBusses_; }
    virtual AUAudioUnitBusArray& outputBusses() { return *outputBusses_; }
    // Pairs of (input, output) channel counts; -1 means any. Empty: anything goes.
    virtual std::vector<int> channelCapabilities() const { return {}; }

    virtual std::shared_ptr<AUParameterTree> parameterTree() const;
    virtual void setParameterTree(std::shared_ptr<AUParameterTree> tree);

    // Written from any thread, read on the render thread. The layer never skips rendering
    // because of it: a unit honours bypass itself.
    virtual bool shouldBypassEffect() const { return bypass_.load(std::memory_order_acquire); }
    virtual void setShouldBypassEffect(bool bypass) { bypass_.store(bypass, std::memory_order_release); }
    virtual bool canProcessInPlace() const { return false; }
    virtual double latency() const { return 0; }
    virtual double tailTime() const { return 0; }

    AUAudioFrameCount maximumFramesToRender() const { return maximumFrames_.load(std::memory_order_relaxed); }
    // Throws while render resources are allocated.
    void setMaximumFramesToRender(AUAudioFrameCount frames);

    bool renderResourcesAllocated() const { return allocated_.load(std::memory_order_acquire); }
    // Subclasses call the base first; it checks the bus formats and takes the render block.
    virtual void allocateRenderResources();
    virtual void deallocateRenderResources();
    // Subclasses that override this call the base too: it forgets the scheduled events.
    virtual void reset();
    // Any thread: forgets every MIDI and parameter event scheduled so far and not yet rendered
    // (applied at the next render call; events scheduled afterwards stay).
    void discardScheduledEvents() noexcept { queue_->discard(); }

    // The unit's own render code; the default writes silence.
    virtual AUInternalRenderBlock internalRenderBlock();
    // The checked entry point (the caller keeps the unit alive while it renders): errors for an output bus the unit does not have, more frames than
    // maximumFramesToRender, or rendering before allocation. One renderer at a time: a call while
    // another thread renders the unit answers kAudioUnitErr_CannotDoInCurrentContext.
    AURenderBlock renderBlock();
    OSStatus render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                    AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                    const AURenderPullInputBlock* pullInputBlock) noexcept;

    // An engine that renders the unit claims it, off the render thread and before any of its
    // cycles can reach the unit. Until the owner lets go, render() refuses every caller as it
    // refuses a second thread, and the owner renders through renderAsOwner, whose one renderer
    // its own guard ensures. False while another owner holds the unit; a render() call in
    // flight is waited out. Claiming again for the same owner is harmless.
    bool claimRenderer(const void* owner) noexcept;
    // Only once no cycle of the owner can still be inside the unit.
    void releaseRenderer(const void* owner) noexcept;
    bool isRenderedBy(const void* owner) const noexcept {
        return renderer_.load(std::memory_order_acquire) == reinterpret_cast<uintptr_t>(owner);
    }
    // The owner's entry: render()'s work without the one-renderer exchange, for output bus 0.
    // The caller flushes denormals for its whole cycle and passes flags, a time stamp and
    // buffers; the unit's own state is checked as render() checks it.
    [[gnu::always_inline]] OSStatus renderAsOwner(const void* owner, AudioUnitRenderActionFlags* actionFlags,
                                                  const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                                  AudioBufferList* outputData,
                                                  const AURenderPullInputBlock* pullInputBlock) noexcept {
        if (renderer_.load(std::memory_order_relaxed) != reinterpret_cast<uintptr_t>(owner) ||
            !allocated_.load(std::memory_order_acquire) || outputCount_ == 0 ||
            frameCount > maximumFrames_.load(std::memory_order_relaxed)) [[unlikely]]
            return ownerRefusal(owner, frameCount);
        return renderChecked(actionFlags, timestamp, frameCount, 0, outputData, pullInputBlock);
    }

    // What renderAsOwner checks, found to hold off the render thread: the owner's claim, the
    // allocation (for up to `frames`), an output bus and no render observer. It stays good while
    // the unit's render state reads `state`: every change to what it checks moves the state on.
    struct OwnerPass {
        uint64_t state = 0;  // 0: no pass
        AUAudioFrameCount frames = 0;
        // The unit's render code as the pass found it (it stays while the state does).
        AUInternalRenderBlock::Function code = nullptr;
        void* context = nullptr;
    };
    // Any thread; no pass when something renderAsOwner checks does not hold for the owner.
    OwnerPass ownerPass(const void* owner) const noexcept;
    // renderAsOwner for a caller holding a pass: while the pass is good and nothing is queued, the
    // unit's render code is called straight away (there is no observer to call and no event to
    // hand over). Otherwise renderAsOwner's full work, and the pass is taken again for next time.
    [[gnu::always_inline]] OSStatus renderWithPass(OwnerPass& pass, const void* owner,
                                                   AudioUnitRenderActionFlags* actionFlags,
                                                   const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                                   AudioBufferList* outputData,
                                                   const AURenderPullInputBlock* pullInputBlock) noexcept {
        if (passHolds(pass, frameCount)) [[likely]]
            return renderPassed(pass, actionFlags, timestamp, frameCount, outputData, pullInputBlock);
        return renderRenewingPass(pass, owner, actionFlags, timestamp, frameCount, outputData, pullInputBlock);
    }
    // The pass is good for a call of `frameCount` and nothing is queued.
    [[gnu::always_inline]] bool passHolds(const OwnerPass& pass, AUAudioFrameCount frameCount) const noexcept {
        return renderState_.load(std::memory_order_acquire) == pass.state && frameCount <= pass.frames &&
               queue_->idle();
    }
    // The unit's render code, for a caller that knows the pass holds and nothing is queued.
    [[gnu::always_inline]] static OSStatus renderPassed(const OwnerPass& pass, AudioUnitRenderActionFlags* actionFlags,
                                                        const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                                        AudioBufferList* outputData,
                                                        const AURenderPullInputBlock* pullInputBlock) noexcept {
        return pass.code(pass.context, actionFlags, timestamp, frameCount, 0, outputData, nullptr, pullInputBlock);
    }
    // Any thread: how many times any unit of the process has moved its render state on. A
    // renderer that found every pass of its units holding at one count knows they still hold
    // while the count reads the same.
    static uint64_t renderStateChanges() noexcept { return renderChangeCounts.states.load(std::memory_order_acquire); }

    // Render thread, from the engine that owns the unit while its whole graph is silent and every
    // tail over: `frames` at `sampleTime` pass unrendered, as if rendered with silent input and
    // nothing scheduled. A unit whose state runs free of its input (an oscillator, a control
    // grid) moves it on; the default has none.
    virtual void skipSilence(int64_t sampleTime, AUAudioFrameCount frames) noexcept {
        (void)sampleTime;
        (void)frames;
    }
    // Whether skipSilence moves anything (fixed for the unit's life).
    virtual bool movesThroughSilence() const noexcept { return false; }
    // Render thread: nothing is scheduled for a later render call and no observer watches them.
    bool hasNothingScheduled() const noexcept {
        return queue_->idle() && renderObservers_.empty();
    }

    // Empty for units that take no MIDI (only instruments, music effects and MIDI processors do).
    AUScheduleMIDIEventBlock scheduleMIDIEventBlock() const;
    AUScheduleParameterBlock scheduleParameterBlock() const;
    // What the MIDI block does, without making a block (a block copy allocates): for callers on
    // the render thread. False when nothing was scheduled: the unit has no MIDI block, the
    // message is empty or too long, or there was no room (the drop is counted).
    bool scheduleMIDIEvent(AUEventSampleTime eventSampleTime, uint8_t cable, NSInteger length,
                           const uint8_t* midiBytes) const noexcept;
    // What the parameter block does, without making a block. False when there is no room.
    bool scheduleParameter(AUEventSampleTime when, AUAudioFrameCount rampFrames, AUParameterAddress address,
                           AUValue value) const noexcept;
    virtual bool providesMIDIInput() const;
    // Scheduled events refused or dropped for want of room.
    size_t droppedEventCount() const noexcept { return queue_->droppedEventCount(); }

    NSInteger tokenByAddingRenderObserver(AURenderObserver observer);
    void removeRenderObserver(NSInteger token);

    // Blocks the host installs.
    AUMIDIOutputEventBlock MIDIOutputEventBlock;
    AUHostMusicalContextBlock musicalContextBlock;
    AUHostTransportStateBlock transportStateBlock;
    virtual std::vector<std::string> MIDIOutputNames() const { return {}; }

    // Full state: the unit's identity and parameter values; subclasses extend it.
    virtual std::optional<PlistDictionary> fullState() const;
    virtual void setFullState(const std::optional<PlistDictionary>& state);
    std::optional<PlistDictionary> fullStateForDocument() const { return fullState(); }
    void setFullStateForDocument(const std::optional<PlistDictionary>& state) { setFullState(state); }

    virtual std::vector<AUAudioUnitPreset> factoryPresets() const { return {}; }
    virtual std::vector<AUAudioUnitPreset> userPresets() const { return {}; }
    virtual bool supportsUserPresets() const { return false; }
    virtual std::optional<AUAudioUnitPreset> currentPreset() const { return currentPreset_; }
    // Tells currentPresetObservation, on the calling thread.
    virtual void setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset);
    virtual void saveUserPreset(const AUAudioUnitPreset& preset);
    virtual void deleteUserPreset(const AUAudioUnitPreset& preset);
    virtual std::optional<PlistDictionary> presetState(const AUAudioUnitPreset& preset);
    // Watches userPresets; a unit whose list changes calls changed(old, now).
    UserPresetsObservation userPresetsObservation;
    // Watches currentPreset: every setting of it, a preset or none.
    CurrentPresetObservation currentPresetObservation;

    // Properties as the C-style calls see them. Subclasses extend and fall back to these.
    virtual OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     uint32_t* dataSize, bool* writable);
    virtual OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 uint32_t* dataSize);
    virtual OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, uint32_t dataSize);
    OSStatus addPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData);
    OSStatus removePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData);
    // Tells listeners of `id` that it changed (on the calling thread).
    void propertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);

protected:
    // Replace the default (empty) bus arrays; call from the subclass constructor.
    void setInputBusArray(std::shared_ptr<AUAudioUnitBusArray> busses) { inputBusses_ = std::move(busses); }
    void setOutputBusArray(std::shared_ptr<AUAudioUnitBusArray> busses) { outputBusses_ = std::move(busses); }

private:
    OSStatus checkRenderCall(AUAudioFrameCount frameCount, NSInteger outputBusNumber, const AudioTimeStamp* timestamp,
                             const AudioBufferList* outputData) const noexcept;
    // Why renderAsOwner refuses the call.
    OSStatus ownerRefusal(const void* owner, AUAudioFrameCount frameCount) const noexcept;
    [[gnu::noinline]] OSStatus renderRenewingPass(OwnerPass& pass, const void* owner,
                                                  AudioUnitRenderActionFlags* actionFlags,
                                                  const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                                  AudioBufferList* outputData,
                                                  const AURenderPullInputBlock* pullInputBlock) noexcept;
    // After a change to what a pass vouches for.
    void renderStateChanged() noexcept {
        renderState_.fetch_add(2, std::memory_order_acq_rel);
        renderChangeCounts.states.fetch_add(1, std::memory_order_release);
    }
    // The call's work once it is known to be the unit's one renderer.
    [[gnu::always_inline]] OSStatus renderChecked(AudioUnitRenderActionFlags* actionFlags,
                                                  const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                                  NSInteger outputBusNumber, AudioBufferList* outputData,
                                                  const AURenderPullInputBlock* pullInputBlock) noexcept {
        // Pre-render observers first: what they schedule for this call is rendered in it.
        renderObservers_.forEach(0, *actionFlags | kAudioUnitRenderAction_PreRender, timestamp, frameCount,
                                 outputBusNumber);
        const AURenderEvent* events = queue_->take(AUEventSampleTime(timestamp->mSampleTime), frameCount);
        OSStatus status =
            renderCode_(actionFlags, timestamp, frameCount, outputBusNumber, outputData, events, pullInputBlock);
        renderObservers_.forEach(0, *actionFlags | kAudioUnitRenderAction_PostRender, timestamp, frameCount,
                                 outputBusNumber);
        return status;
    }

    AudioComponentDescription description_;
    std::string componentName_;
    uint32_t componentVersion_ = 0;
    std::shared_ptr<AUAudioUnitBusArray> inputBusses_;
    std::shared_ptr<AUAudioUnitBusArray> outputBusses_;
    std::shared_ptr<AUParameterTree> tree_;
    std::atomic<bool> bypass_{false};
    std::atomic<AUAudioFrameCount> maximumFrames_{dsp::kMaximumFramesToRender};
    std::atomic<bool> allocated_{false};
    // Who renders: nobody (0), a render() call in flight (kRenderCall), or the owner's address.
    static constexpr uintptr_t kRenderCall = 1;
    std::atomic<uintptr_t> renderer_{0};
    // Moves on (never to 0) after every change to the claim, the allocation or the observers.
    std::atomic<uint64_t> renderState_{2};
    AUInternalRenderBlock renderCode_;
    size_t outputCount_ = 0;
    std::shared_ptr<RenderEventQueue> queue_;
    ObserverList<AURenderObserver> renderObservers_;
    std::optional<AUAudioUnitPreset> currentPreset_;
    struct Listener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* userData;
    };
    std::mutex listenersMutex_;
    std::vector<Listener> listeners_;
};

}  // namespace platform
