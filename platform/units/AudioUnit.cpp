/*
 * Carries the common behaviour of audio units: creation from the registry, render resources,
 * rendering, event scheduling, saved state and byte-wise property access. Formats and the frame
 * limit are set first; allocateRenderResources() then stores the render code and publishes it
 * through allocated_, and render() refuses calls until that has happened. renderer_ says who may
 * render: 0 for nobody, kRenderCall during a render() call, otherwise the address of an owner.
 * Changes that matter to an owner's rendering end in renderStateChanged(), which makes passes
 * handed out by ownerPass() stale.
 */
#include "platform/units/AudioUnit.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <thread>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/DenormalGuard.h"
#include "platform/units/Status.h"

namespace platform {

// Both bus arrays get a plain pointer to this unit. The registry lookup may return entries that
// don't equal the description, so the name and version come from an exact match only; with
// several, the last one wins. instantiate() later overwrites both with those of the entry it
// chose.
AUAudioUnit::AUAudioUnit(const AudioComponentDescription& description, AudioComponentInstantiationOptions)
    : description_(description),
      inputBusses_(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::input)),
      outputBusses_(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output)),
      queue_(std::make_shared<RenderEventQueue>()) {
    auto registered = AudioComponentRegistry::shared().components(description);
    for (const auto& entry : registered)
        if (entry.description == description) {
            componentName_ = entry.name;
            componentVersion_ = entry.version;
        }
}

AUAudioUnit::~AUAudioUnit() = default;

void AUAudioUnit::registerSubclass(AUAudioUnitFactory factory, const AudioComponentDescription& description,
                                   const std::string& name, uint32_t version) {
    AudioComponentRegistry::shared().registerSubclass(std::move(factory), description, name, version);
}

// Runs to the end before returning: completion is called on the calling thread, with either a unit
// or an error, since the throwing overload doesn't return null. An Error keeps its own code, while
// other standard exceptions become kAudioUnitErr_FailedInitialization.
void AUAudioUnit::instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                              const std::function<void(std::shared_ptr<AUAudioUnit>, std::optional<Error>)>& completion) {
    std::shared_ptr<AUAudioUnit> unit;
    std::optional<Error> error;
    try {
        unit = instantiate(description, options);
    } catch (const Error& e) {
        error = e;
    } catch (const std::exception& e) {
        error = Error::osStatus(kAudioUnitErr_FailedInitialization, e.what());
    }
    // Called outside the try block, so an exception thrown by completion reaches the caller and
    // isn't reported as a failed creation.
    if (completion) completion(unit, error);
}

// Picks the last entry equal to the description, else the last one the registry returned. With
// three entries of which the first is equal, the first is used; with none equal, the third.
std::shared_ptr<AUAudioUnit> AUAudioUnit::instantiate(const AudioComponentDescription& description,
                                                      AudioComponentInstantiationOptions options) {
    auto matches = AudioComponentRegistry::shared().components(description);
    // Points into matches, so matches has to live until the name and version have been copied
    // below.
    const AudioComponentRegistration* chosen = nullptr;
    for (const auto& entry : matches)
        if (entry.description == description) chosen = &entry;
    if (!chosen && !matches.empty()) chosen = &matches.back();
    if (!chosen || !chosen->factory)
        throw Error::osStatus(kAudioUnitErr_ComponentNotFound, "No audio unit registered for " + description.description());
    auto unit = chosen->factory(description, options);
    if (!unit) throw Error::osStatus(kAudioUnitErr_FailedInitialization, "Audio unit could not be created");
    unit->componentName_ = chosen->name;
    unit->componentVersion_ = chosen->version;
    return unit;
}

std::shared_ptr<AUParameterTree> AUAudioUnit::parameterTree() const { return tree_; }

void AUAudioUnit::setParameterTree(std::shared_ptr<AUParameterTree> tree) { tree_ = std::move(tree); }

// The limit can't move while resources are allocated, so render code may size its buffers from it
// at allocation and rely on that size until deallocation.
void AUAudioUnit::setMaximumFramesToRender(AUAudioFrameCount frames) {
    if (renderResourcesAllocated())
        throw Error::osStatus(kAudioUnitErr_Initialized, "Cannot change maximumFramesToRender while allocated");
    maximumFrames_.store(frames);
}

// Checks the frame limit, each bus format on both sides and the render code, and throws at the
// first that fails. All of this comes before allocated_ is set, so a first allocation that fails
// leaves render() answering kAudioUnitErr_Uninitialized.
void AUAudioUnit::allocateRenderResources() {
    if (maximumFramesToRender() == 0)
        throw Error::osStatus(kAudioUnitErr_FailedInitialization, "maximumFramesToRender is 0");
    for (auto* busses : {&inputBusses(), &outputBusses()})
        for (size_t i = 0; i < busses->count(); ++i)
            if (!(*busses)[i]->format().isValid())
                throw Error::osStatus(kAudioUnitErr_FormatNotSupported, "Invalid bus format");
    // The render code is fetched once here and kept, so what internalRenderBlock() captures is
    // settled at allocation, not at each render.
    renderCode_ = internalRenderBlock();
    if (!renderCode_) throw Error::osStatus(kAudioUnitErr_FailedInitialization, "The unit has no render code");
    // Copied so that the checks on the render path compare with a plain number and don't go
    // through the bus array.
    outputCount_ = outputBusses().count();
    // The release store pairs with the acquire load in checkRenderCall(): a thread that sees true
    // also sees renderCode_ and outputCount_ as written above. Moving those writes below this line
    // would break that.
    allocated_.store(true, std::memory_order_release);
    renderStateChanged();
}

// Only the flag is cleared. renderCode_ and outputCount_ keep their values until the next
// allocation, so a reader must test allocated_ before using them.
void AUAudioUnit::deallocateRenderResources() {
    allocated_.store(false, std::memory_order_release);
    renderStateChanged();
}

void AUAudioUnit::reset() { discardScheduledEvents(); }

// The default render code writes silence and says so in the flags. It neither pulls input nor
// reads the events passed to it.
AUInternalRenderBlock AUAudioUnit::internalRenderBlock() {
    return [](AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
              AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock*) noexcept -> OSStatus {
        ChannelView(out).clear(frames);
        // Or-ed in, so that bits already set in the caller's flags remain.
        if (flags) *flags |= kAudioUnitRenderAction_OutputIsSilence;
        return noErr;
    };
}

// The block is a function without captures plus this as its context. It holds no reference to the
// unit, which is why its lifetime is left to the caller.
AURenderBlock AUAudioUnit::renderBlock() {
    // The caller keeps the unit alive while it renders (the engine frees units off the render thread).
    return AURenderBlock(
        [](void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames,
           NSInteger bus, AudioBufferList* out, const AURenderPullInputBlock* pull) noexcept -> OSStatus {
            return static_cast<AUAudioUnit*>(self)->render(flags, ts, frames, bus, out, pull);
        },
        this);
}

// Tests the arguments, takes renderer_ for the length of the call, renders through renderChecked()
// and gives renderer_ back. It doesn't wait: when somebody else holds renderer_ it returns an
// error at once, so the calling audio thread is not held up.
OSStatus AUAudioUnit::render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                             const AURenderPullInputBlock* pullInputBlock) noexcept {
    const platform::dsp::ScopedFlushDenormals flushDenormals;
    // Done before renderer_ is taken, so a refused call has nothing to give back.
    if (OSStatus refused = checkRenderCall(frameCount, outputBusNumber, timestamp, outputData)) return refused;
    assert(outputData->mNumberBuffers <= kAudioBufferListMaxBuffers);
    // One renderer at a time: the event queue has a single consumer and the render code's state
    // is the renderer's own. A second thread is refused, as the engine refuses one, and so is any
    // caller while an engine owns the unit.
    AudioUnitRenderActionFlags localFlags = 0;
    // From here on the flags pointer is not null, whether or not the caller passed one.
    if (!actionFlags) actionFlags = &localFlags;
    uintptr_t nobody = 0;
    // The strong form is used because there is no retry: a spurious failure of the weak form would
    // refuse a caller although nobody was rendering.
    if (!renderer_.compare_exchange_strong(nobody, kRenderCall, std::memory_order_acquire, std::memory_order_relaxed))
        return kAudioUnitErr_CannotDoInCurrentContext;
    OSStatus status = renderChecked(actionFlags, timestamp, frameCount, outputBusNumber, outputData, pullInputBlock);
    // Releasing pairs with the acquire of the next successful claim, so the next renderer sees all
    // the state this one wrote. Every path after the claim has to come through here, or the unit
    // stays taken.
    renderer_.store(0, std::memory_order_release);
    return status;
}

// Returns the first reason to refuse, or noErr. With one output bus and a limit of 512 frames, bus
// 0 with 512 frames passes, 513 frames gives kAudioUnitErr_TooManyFramesToProcess, and bus 1 gives
// kAudioUnitErr_InvalidElement.
OSStatus AUAudioUnit::checkRenderCall(AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                      const AudioTimeStamp* timestamp, const AudioBufferList* outputData) const noexcept {
    if (!allocated_.load(std::memory_order_acquire)) return kAudioUnitErr_Uninitialized;
    // The sign is tested before the cast, as a negative number turned into size_t would be huge.
    if (outputBusNumber < 0 || size_t(outputBusNumber) >= outputCount_) return kAudioUnitErr_InvalidElement;
    if (frameCount > maximumFrames_.load(std::memory_order_relaxed)) return kAudioUnitErr_TooManyFramesToProcess;
    if (!timestamp || !outputData) return kAudio_ParamError;
    return noErr;
}

// Works out, for a call already refused, which error to return. It repeats the tests against the
// current state, ownership first, and so never returns noErr: if everything looks right by now,
// the last line still reports that nothing was rendered.
OSStatus AUAudioUnit::ownerRefusal(const void* owner, AUAudioFrameCount frameCount) const noexcept {
    if (renderer_.load(std::memory_order_relaxed) != reinterpret_cast<uintptr_t>(owner))
        return kAudioUnitErr_CannotDoInCurrentContext;
    if (!allocated_.load(std::memory_order_acquire)) return kAudioUnitErr_Uninitialized;
    if (outputCount_ == 0) return kAudioUnitErr_InvalidElement;
    if (frameCount > maximumFrames_.load(std::memory_order_relaxed)) return kAudioUnitErr_TooManyFramesToProcess;
    return kAudioUnitErr_CannotDoInCurrentContext;  // the unit changed under the call: still not rendered
}

// Takes the unit for an owner, who keeps it across many renders until releaseRenderer(). Returns
// false if another owner has it, and waits if a render() call is under way, since that ends by
// itself. Claims are not counted: an owner may claim twice and get true both times, but one
// release gives the unit up.
bool AUAudioUnit::claimRenderer(const void* owner) noexcept {
    const auto me = reinterpret_cast<uintptr_t>(owner);
    // An owner's address shares renderer_ with the values 0 and kRenderCall, so it must differ
    // from both; a null owner fails here.
    assert(me > kRenderCall);
    for (;;) {
        // Reset on each turn, because a failed exchange overwrites it with the value it found.
        uintptr_t current = 0;
        if (renderer_.compare_exchange_weak(current, me, std::memory_order_acquire, std::memory_order_acquire)) {
            renderStateChanged();
            return true;
        }
        if (current == me) return true;
        if (current != kRenderCall && current != 0) return false;
        // A value of 0 after a failure means that the weak exchange failed spuriously; that case
        // tries again without yielding.
        if (current == kRenderCall) std::this_thread::yield();
    }
}

// Does nothing unless this owner holds the unit, so a late or repeated release can't take it from
// somebody else.
void AUAudioUnit::releaseRenderer(const void* owner) noexcept {
    uintptr_t me = reinterpret_cast<uintptr_t>(owner);
    if (renderer_.compare_exchange_strong(me, 0, std::memory_order_release, std::memory_order_relaxed))
        renderStateChanged();
}

// Collects what an owner needs to call the render code directly: the state number, the frame
// limit, and the code's function and context. An empty pass comes back if the owner doesn't hold
// the unit, resources aren't allocated, there is no output bus, or a render observer is
// registered.
AUAudioUnit::OwnerPass AUAudioUnit::ownerPass(const void* owner) const noexcept {
    // The state read first: a change that lands while the checks run moves it on, so the pass
    // fails at its first use.
    const uint64_t state = renderState_.load(std::memory_order_acquire);
    const AUAudioFrameCount frames = maximumFrames_.load(std::memory_order_relaxed);
    if (renderer_.load(std::memory_order_acquire) != reinterpret_cast<uintptr_t>(owner) ||
        !allocated_.load(std::memory_order_acquire) || outputCount_ == 0 || !renderObservers_.empty())
        return {};
    return {state, frames, renderCode_.function(), renderCode_.context()};
}

// Replaces the caller's pass with a new one, possibly empty, and renders this call through
// renderAsOwner(). The new pass is therefore for the calls that follow, not for this one.
OSStatus AUAudioUnit::renderRenewingPass(OwnerPass& pass, const void* owner, AudioUnitRenderActionFlags* actionFlags,
                                         const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                         AudioBufferList* outputData,
                                         const AURenderPullInputBlock* pullInputBlock) noexcept {
    pass = ownerPass(owner);
    return renderAsOwner(owner, actionFlags, timestamp, frameCount, outputData, pullInputBlock);
}

// Decided by the component type alone; a unit of any other type gets an empty block from
// scheduleMIDIEventBlock() and false from scheduleMIDIEvent().
bool AUAudioUnit::providesMIDIInput() const {
    auto type = description_.componentType;
    return type == kAudioUnitType_MusicDevice || type == kAudioUnitType_MusicEffect || type == kAudioUnitType_MIDIProcessor;
}

// Callers must test the block before calling it, as it is empty for a unit without MIDI input.
AUScheduleMIDIEventBlock AUAudioUnit::scheduleMIDIEventBlock() const {
    if (!providesMIDIInput()) return {};
    // The queue outlives the unit while a caller still holds the block.
    std::shared_ptr<RenderEventQueue> queue = queue_;
    return [queue](AUEventSampleTime when, uint8_t cable, NSInteger length, const uint8_t* bytes) noexcept {
        // Zero and negative lengths are dropped before the cast; -1 as size_t would be the largest
        // length there is.
        if (length > 0) queue->scheduleMIDI(when, cable, size_t(length), bytes);
    };
}

// The same path without making a block, for callers that want to know the result: false for a unit
// without MIDI input or a length below 1, otherwise what the queue answers.
bool AUAudioUnit::scheduleMIDIEvent(AUEventSampleTime when, uint8_t cable, NSInteger length,
                                    const uint8_t* bytes) const noexcept {
    if (!providesMIDIInput() || length <= 0) return false;
    return queue_->scheduleMIDI(when, cable, size_t(length), bytes);
}

// Unlike the MIDI block this one is made for units of every type. It shares ownership of the
// queue, so it can be called after the unit is gone.
AUScheduleParameterBlock AUAudioUnit::scheduleParameterBlock() const {
    std::shared_ptr<RenderEventQueue> queue = queue_;
    return [queue](AUEventSampleTime when, AUAudioFrameCount ramp, AUParameterAddress address, AUValue value) noexcept {
        queue->scheduleParameter(when, ramp, address, value);
    };
}

bool AUAudioUnit::scheduleParameter(AUEventSampleTime when, AUAudioFrameCount rampFrames, AUParameterAddress address,
                                    AUValue value) const noexcept {
    return queue_->scheduleParameter(when, rampFrames, address, value);
}

// The observer is added before the state moves on. In the other order an owner could take a new
// pass between the two steps and go on rendering past the observer.
NSInteger AUAudioUnit::tokenByAddingRenderObserver(AURenderObserver observer) {
    const auto token = NSInteger(renderObservers_.add(std::move(observer)));
    renderStateChanged();
    RenderEventQueue::noteArrival();
    return token;
}

void AUAudioUnit::removeRenderObserver(NSInteger token) {
    // A token that isn't found leaves the state as it is, so passes in use stay valid.
    if (renderObservers_.remove(uint64_t(token))) renderStateChanged();
}

// Writes the unit's identity, the preset and, if there is a tree, each parameter's value under its
// key path. Without a current preset, the component's name and -1 stand in.
std::optional<PlistDictionary> AUAudioUnit::fullState() const {
    PlistDictionary state;
    state["type"] = int64_t(description_.componentType);
    state["subtype"] = int64_t(description_.componentSubType);
    state["manufacturer"] = int64_t(description_.componentManufacturer);
    state["version"] = int64_t(componentVersion_);
    // The current preset's name and number, as preset files keep them (-1: none).
    state["name"] = currentPreset() ? currentPreset()->name : componentName_;
    state["preset-number"] = int64_t(currentPreset() ? currentPreset()->number : -1);
    if (auto tree = parameterTree()) {
        PlistDictionary values;
        for (const auto& parameter : tree->allParameters()) values[parameter->keyPath()] = double(parameter->value());
        state["parameters"] = values;
    }
    return state;
}

// Reads back only "parameters"; identity and preset entries are left alone. Keys that the tree
// doesn't know and values that aren't numbers are skipped, and parameters that the state doesn't
// mention keep their current values.
void AUAudioUnit::setFullState(const std::optional<PlistDictionary>& state) {
    if (!state) return;
    auto it = state->find("parameters");
    auto tree = parameterTree();
    if (it == state->end() || !tree) return;
    if (auto* values = it->second.get<PlistDictionary>())
        for (const auto& [key, value] : *values)
            if (auto parameter = tree->parameter(key); parameter && value.number())
                parameter->setValue(AUValue(*value.number()));
}

void AUAudioUnit::saveUserPreset(const AUAudioUnitPreset&) {
    throw Error::osStatus(kAudioUnitErr_PropertyNotWritable, "User presets are not supported");
}

void AUAudioUnit::deleteUserPreset(const AUAudioUnitPreset&) {
    throw Error::osStatus(kAudioUnitErr_PropertyNotWritable, "User presets are not supported");
}

// An unknown preset is reported by throwing, not by an empty result, so callers need a handler as
// well as a test of the optional.
std::optional<PlistDictionary> AUAudioUnit::presetState(const AUAudioUnitPreset&) {
    throw Error::osStatus(kAudioUnitErr_InvalidPropertyValue, "No such preset");
}

namespace {
// Copies a property out in two steps if the caller wishes: null data only reports the size, then a
// second call fetches the bytes. A larger buffer is accepted and the size set to what was written:
// a uint32_t read into 8 bytes copies 4 and stores 4.
template <typename T>
OSStatus readValue(const T& value, void* data, uint32_t* size) {
    if (!size) return kAudio_ParamError;
    if (!data) {
        *size = sizeof(T);
        return noErr;
    }
    if (*size < sizeof(T)) return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return noErr;
}

// Needs the exact size, where readValue() takes any buffer that is large enough. On false, out is
// unchanged.
template <typename T>
bool writeValue(T& out, const void* data, uint32_t size) {
    if (!data || size != sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}
}  // namespace

// The one place that says which properties exist, how large they are and whether they can be set;
// getProperty() and setProperty() both start here. An unknown id is reported before a bad scope,
// and a bad scope before a bad element. Either result pointer may be null, and neither is written
// on an error.
OSStatus AUAudioUnit::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                      uint32_t* dataSize, bool* writable) {
    uint32_t size = 0;
    bool canWrite = false;
    // Each size must be that of the type read and written for the same id in getProperty() and
    // setProperty(). A new property needs its case in all the switches that apply, or it ends in
    // their default.
    switch (id) {
        case kAudioUnitProperty_MaximumFramesPerSlice: size = sizeof(uint32_t); canWrite = true; break;
        case kAudioUnitProperty_BypassEffect: size = sizeof(uint32_t); canWrite = true; break;
        case kAudioUnitProperty_Latency:
        case kAudioUnitProperty_TailTime: size = sizeof(double); break;
        case kAudioUnitProperty_ElementCount: size = sizeof(uint32_t); break;
        case kAudioUnitProperty_SampleRate: size = sizeof(double); canWrite = true; break;
        case kAudioUnitProperty_StreamFormat: size = sizeof(AudioStreamBasicDescription); canWrite = true; break;
        default: return kAudioUnitErr_InvalidProperty;
    }
    if (scope > kAudioUnitScope_Output) return kAudioUnitErr_InvalidScope;
    // These two belong to a bus, so they need the input or output scope and an existing element.
    // For the other properties the element isn't looked at.
    if (id == kAudioUnitProperty_SampleRate || id == kAudioUnitProperty_StreamFormat) {
        if (scope == kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        auto& busses = scope == kAudioUnitScope_Input ? inputBusses() : outputBusses();
        if (element >= busses.count()) return kAudioUnitErr_InvalidElement;
    }
    if (dataSize) *dataSize = size;
    if (writable) *writable = canWrite;
    return noErr;
}

OSStatus AUAudioUnit::getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                  uint32_t* dataSize) {
    // Also proves that element is within the bus array, which the indexing below relies on.
    if (OSStatus status = getPropertyInfo(id, scope, element, nullptr, nullptr)) return status;
    switch (id) {
        case kAudioUnitProperty_MaximumFramesPerSlice: return readValue<uint32_t>(maximumFramesToRender(), data, dataSize);
        case kAudioUnitProperty_BypassEffect: return readValue<uint32_t>(shouldBypassEffect() ? 1 : 0, data, dataSize);
        case kAudioUnitProperty_Latency: return readValue<double>(latency(), data, dataSize);
        case kAudioUnitProperty_TailTime: return readValue<double>(tailTime(), data, dataSize);
        case kAudioUnitProperty_ElementCount: {
            // The global scope has a single element, hence the 1.
            uint32_t count = scope == kAudioUnitScope_Input    ? uint32_t(inputBusses().count())
                             : scope == kAudioUnitScope_Output ? uint32_t(outputBusses().count())
                                                               : 1u;
            return readValue<uint32_t>(count, data, dataSize);
        }
        case kAudioUnitProperty_SampleRate:
        case kAudioUnitProperty_StreamFormat: {
            auto& busses = scope == kAudioUnitScope_Input ? inputBusses() : outputBusses();
            const auto& format = busses[element]->format();
            if (id == kAudioUnitProperty_SampleRate) return readValue<double>(format.sampleRate(), data, dataSize);
            return readValue(format.streamDescription(), data, dataSize);
        }
        default: return kAudioUnitErr_InvalidProperty;
    }
}

// Checks id, scope, element, writability and size, then hands the value to the normal setter. An
// Error thrown by a setter comes back as its code: setting the frame limit while allocated returns
// kAudioUnitErr_Initialized.
OSStatus AUAudioUnit::setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                  const void* data, uint32_t dataSize) {
    uint32_t expected = 0;
    bool writable = false;
    if (OSStatus status = getPropertyInfo(id, scope, element, &expected, &writable)) return status;
    if (!writable) return kAudioUnitErr_PropertyNotWritable;
    // After this test the writeValue() calls below can't fail, which is why their results are not
    // looked at.
    if (!data || dataSize != expected) return kAudioUnitErr_InvalidPropertyValue;
    try {
        switch (id) {
            case kAudioUnitProperty_MaximumFramesPerSlice: {
                uint32_t frames = 0;
                writeValue(frames, data, dataSize);
                setMaximumFramesToRender(frames);
                break;
            }
            case kAudioUnitProperty_BypassEffect: {
                uint32_t bypass = 0;
                writeValue(bypass, data, dataSize);
                setShouldBypassEffect(bypass != 0);
                break;
            }
            case kAudioUnitProperty_SampleRate:
            case kAudioUnitProperty_StreamFormat: {
                auto& busses = scope == kAudioUnitScope_Input ? inputBusses() : outputBusses();
                auto bus = busses[element];
                std::optional<AVAudioFormat> format;
                if (id == kAudioUnitProperty_SampleRate) {
                    double rate = 0;
                    writeValue(rate, data, dataSize);
                    // Starts from the bus's present format and replaces only the rate, so going
                    // from 44100 to 48000 keeps the channel count and sample layout.
                    auto asbd = bus->format().streamDescription();
                    asbd.mSampleRate = rate;
                    format = AVAudioFormat::fromStreamDescription(asbd);
                } else {
                    AudioStreamBasicDescription asbd;
                    writeValue(asbd, data, dataSize);
                    format = AVAudioFormat::fromStreamDescription(asbd);
                }
                if (!format) return kAudioUnitErr_FormatNotSupported;
                bus->setFormat(*format);
                break;
            }
            default: return kAudioUnitErr_InvalidProperty;
        }
    } catch (const Error& e) {
        return OSStatus(e.code());
    }
    // Reached only when the value was taken, so listeners don't hear of failed attempts. It lies
    // outside the try block, so an Error from a listener isn't returned as a status.
    propertyChanged(id, scope, element);
    return noErr;
}

void AUAudioUnit::setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset) {
    // Stored before observers are told, so one that asks the unit for its preset gets the new one.
    currentPreset_ = preset;
    currentPresetObservation.changed(preset);
}

// Duplicates are kept: a listener added twice is called twice for each change and has to be
// removed twice.
OSStatus AUAudioUnit::addPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData) {
    if (!proc) return kAudio_ParamError;
    std::lock_guard lock(listenersMutex_);
    listeners_.push_back({id, proc, userData});
    return noErr;
}

OSStatus AUAudioUnit::removePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData) {
    std::lock_guard lock(listenersMutex_);
    // The function alone isn't enough; id and userData must match too, so one function can serve
    // several objects. Only the first match is erased.
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        return l.id == id && l.proc == proc && l.userData == userData;
    });
    if (it == listeners_.end()) return kAudio_ParamError;
    listeners_.erase(it);
    return noErr;
}

// Copies the matching listeners under the lock and calls them after letting go of it, so a
// listener may add or remove listeners itself without blocking on the mutex. One removed during
// the round is still called in that round, so its userData has to last that long.
void AUAudioUnit::propertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(listenersMutex_);
        for (const auto& l : listeners_)
            if (l.id == id) targets.push_back(l);
    }
    for (const auto& l : targets) l.proc(l.userData, this, id, scope, element);
}

}  // namespace platform
