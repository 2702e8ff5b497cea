/*
 * Runs a conductor's audio engine inside an audio unit: the engine is in manual rendering mode and
 * the host's render calls pull sound out of it. Construction attaches and starts the conductor,
 * and allocateRenderResources sets the engine up again in the output bus's format and fetches the
 * block that rendering needs. Each render call applies the host's events, pulls an effect's input,
 * and then either sleeps as silence or renders in slices. The render path shares state with other
 * threads through a gate, which the destructor closes, and an atomic pointer to the parameter
 * tree. The effect class adds an input bus to this.
 */
#include "auv3/ConductorAudioUnit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "auv3/InputNode.h"
#include "auv3/RenderThreadMessenger.h"
#include "midi/MIDIMessage.h"
#include "platform/audio/ChannelView.h"
#include "platform/foundation/Console.h"
#include "platform/units/Status.h"

namespace tessaly {

using namespace platform;

namespace {

constexpr const char* kInitFailed = "Could not init synth audio unit";

[[noreturn]] void fail(const char* message) { platform::failure(std::string("Fatal error: ") + message); }

}  // namespace

// Makes a unit with busses but no conductor. As long as conductor_ is null, render calls give
// silence and kAudioUnitErr_Uninitialized.
TY5_AUv3_Conductor_Base::TY5_AUv3_Conductor_Base(const AudioComponentDescription& componentDescription,
                                                 AudioComponentInstantiationOptions options)
    : AUAudioUnit(componentDescription, options) {
    (void)RenderThreadMessenger::shared();
    try {
        makeOutputBus();
        setInputBusArrays();
    } catch (const Error&) {
        print(kInitFailed);
        throw;
    }
}

TY5_AUv3_Conductor_Base::TY5_AUv3_Conductor_Base(const AudioComponentDescription& componentDescription,
                                                 AudioComponentInstantiationOptions options,
                                                 std::shared_ptr<AUV3ConductorProtocol> conductor)
    : AUAudioUnit(componentDescription, options) {
    // The messenger's thread exists before anything renders.
    (void)RenderThreadMessenger::shared();
    if (!conductor) {
        print(kInitFailed);
        throw Error::osStatus(kAudioUnitErr_FailedInitialization, "No conductor");
    }
    // These are borrowed views of the object conductor_ will own, so they are valid only as long
    // as it is. A null one means the conductor lacks that role, which the render path tests before
    // using it.
    effect_ = dynamic_cast<AUV3EffectConductor*>(conductor.get());
    sequencer_ = dynamic_cast<AUV3SequencerConductor*>(conductor.get());
    // A conductor that is a sequencer is accepted for any component type. Otherwise a music effect
    // needs an effect conductor and a music device a synth conductor, and a mismatch ends the
    // program.
    if (!sequencer_) {
        const OSType type = componentDescription.componentType;
        if (type == kAudioUnitType_MusicEffect && !effect_)
            fail("Type is MusicEffect but not using AUV3EffectConductor");
        if (type == kAudioUnitType_MusicDevice && !dynamic_cast<AUV3SynthConductor*>(conductor.get()))
            fail("Type is MusicDevice but not using AUV3SynthConductor");
    }
    // Moved only after the casts and checks, because the parameter is empty from here on.
    conductor_ = std::move(conductor);
    try {
        renderFormat_ = Settings::audioFormat();
        // Has to come before start() below, since the engine can't change its rendering mode while
        // it runs.
        conductor_->engine().avEngine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::realtime,
                                                                 renderFormat_, kMaximumManualRenderingFrames);
        makeOutputBus();
        setInputBusArrays();
    } catch (const Error&) {
        print(kInitFailed);
        throw;
    }
    setParameterTree(conductor_->parameterTree());
    // Lasts to the end of the constructor, so that what start() reads from the settings is this
    // unit's format.
    const Settings::ScopedAudioFormat format(renderFormat_);
    conductor_->start();
}

// Render blocks that the host still holds share the gate. After it is closed they get no unit from
// it and return 1 instead of reaching into a destroyed object.
TY5_AUv3_Conductor_Base::~TY5_AUv3_Conductor_Base() { renderGate_->close(); }

// The bus is also kept on its own, because allocateRenderResources reads from it the format agreed
// with the host by then.
void TY5_AUv3_Conductor_Base::makeOutputBus() {
    outputBus_ = std::make_shared<AUAudioUnitBus>(Settings::audioFormat());
    outputBusArray_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output,
                                                            std::vector<std::shared_ptr<AUAudioUnitBus>>{outputBus_});
    setOutputBusArray(outputBusArray_);
}

AUAudioUnitBusArray& TY5_AUv3_Conductor_Base::outputBusses() {
    if (!outputBusArray_) fail("The output bus array was never made");
    return *outputBusArray_;
}

void TY5_AUv3_Conductor_Base::setParameterTree(std::shared_ptr<AUParameterTree> tree) {
    // The render thread uses the tree through a raw pointer and may be in the middle of it, so a
    // replaced tree is kept alive here and not freed.
    if (parameterTree_) retiredTrees_.push_back(parameterTree_);
    parameterTree_ = std::move(tree);
    // Published only once parameterTree_ owns the tree. The release pairs with the acquire load in
    // handleParameter, so the render thread sees a fully built tree behind the pointer.
    renderTree_.store(parameterTree_.get(), std::memory_order_release);
    AUAudioUnit::setParameterTree(parameterTree_);
}

void TY5_AUv3_Conductor_Base::resetToDefaults() {
    if (conductor_) conductor_->resetParamsToDefaults();
}

void TY5_AUv3_Conductor_Base::reset() {
    AUAudioUnit::reset();
    if (conductor_ && conductor_->engine().avEngine) conductor_->engine().avEngine->reset();
}

// MARK: render resources

void TY5_AUv3_Conductor_Base::allocateRenderResources() {
    if (debugMode) print("allocateRenderResources()");
    if (!conductor_) {
        AUAudioUnit::allocateRenderResources();
        setMCBTSBMOEB();
        return;
    }
    try {
        // Taken from the bus and not from the settings, as a host may set another format on the
        // bus after construction.
        const AVAudioFormat format = outputBus_->format();
        if (debugMode) print("outputBus.format: " + format.description() + " - " + platform::describe(format.streamDescription()));
        auto& engine = *conductor_->engine().avEngine;
        // Manual rendering is switched on a stopped engine only.
        if (engine.isRunning()) conductor_->stop();
        engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::realtime, format,
                                         kMaximumManualRenderingFrames);
        renderFormat_ = format;
        updateBufferLength();
        // Covers the host's largest call and at least one full engine slice. With, say, a slice
        // limit of 4096, a host maximum of 512 gives 4096 and one of 8192 gives 8192.
        const AUAudioFrameCount capacity = std::max(maximumFramesToRender(), kMaximumManualRenderingFrames);
        // The old pointer is dropped before the effect builds its buffers anew. Null with capacity
        // 0 is also the state that makes pullEffectInput do nothing.
        pulledInput_ = nullptr;
        pulledInputCapacity_ = 0;
        if (effect_) {
            // The input is pulled once per host call: room for the largest call.
            effect_->buildBufferList(format, capacity);
            pulledInput_ = effect_->inputNode().inputBufferList();
            if (pulledInput_) pulledInputCapacity_ = capacity;
        }
        {
            // The graph is wired and its units allocated in this unit's format.
            const Settings::ScopedAudioFormat scoped(format);
            // The graph is rebuilt between the stop above and the start below, with the scoped
            // format in force for both calls.
            conductor_->engine().rebuildGraph();
            conductor_->start();
        }
        // Memory for hosts that pass null output buffers; renderCycle lends it out channel by
        // channel.
        ownOutput_ = AVAudioPCMBuffer::make(format, capacity);
        // Fetched after the engine has its new format and graph. Until it is set, renderCycle
        // reports the unit as uninitialised.
        manualRenderingBlock_ = engine.manualRenderingBlock();
        // The base allocates only when everything above has succeeded. An Error from any step is
        // printed and passed on, and then the delegate isn't told.
        AUAudioUnit::allocateRenderResources();
    } catch (const Error& error) {
        print(error.localizedDescription());
        throw;
    }
    setMCBTSBMOEB();
    if (debugMode) print("allocateRenderResources() done");
    // Called last, on whatever thread the host allocates from, so a delegate that touches the
    // interface has to switch threads itself.
    if (delegate_) delegate_->audioUnitAllocated(*this);
}

void TY5_AUv3_Conductor_Base::deallocateRenderResources() {
    printDetail("deallocateRenderResources()");
    // The conductor stops before the base gives up its resources, mirroring allocation, where it
    // starts before the base allocates.
    if (conductor_) conductor_->stop();
    unsetMCBTSBMOEB();
    AUAudioUnit::deallocateRenderResources();
}

void TY5_AUv3_Conductor_Base::updateBufferLength() {
    auto& session = Settings::session();
    // Seconds times samples per second, rounded because the duration is seldom an exact number of
    // frames: 0.0116 s at 44100 Hz is 511.56 and becomes 512.
    const double frames = std::round(session.ioBufferDuration() * session.sampleRate());
    if (debugMode) {
        printDetail("buffer durations: session: " + realText(session.ioBufferDuration() * session.sampleRate()));
        if (bufferLength_)
            printDetail("buffer durations: settings: " + realText(double(samplesCount(*bufferLength_))));
        printDetail("Settings sample rate is " + realText(renderFormat_.sampleRate()));
    }
    // The range test keeps the conversion to an integer defined; NaN fails it as well, since its
    // comparisons are false. If no buffer length matches the frame count, the previous one stays.
    if (frames >= 0 && frames < double(std::numeric_limits<uint32_t>::max()))
        if (auto length = bufferLengthFromSamples(size_t(frames))) bufferLength_ = length;
}

// MARK: rendering

AUInternalRenderBlock TY5_AUv3_Conductor_Base::internalRenderBlock() {
    // The block captures the gate and not the unit, because a host may keep the block longer than
    // the unit exists.
    return [gate = renderGate_](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timestamp,
                                AUAudioFrameCount frames, NSInteger bus, AudioBufferList* out,
                                const AURenderEvent* events, const AURenderPullInputBlock* pull) noexcept -> OSStatus {
        // Held until the block returns, so the whole render cycle runs within one visit.
        const platform::LifetimeGate<TY5_AUv3_Conductor_Base>::Visit visit(*gate);
        TY5_AUv3_Conductor_Base* unit = visit.get();
        if (!unit) return 1;
        return unit->renderCycle(flags, timestamp, frames, bus, out, events, pull);
    };
}

OSStatus TY5_AUv3_Conductor_Base::renderCycle(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                              AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                              AudioBufferList* outputData, const AURenderEvent* events,
                                              const AURenderPullInputBlock* pullInputBlock) noexcept {
    const RenderThreadScope renderThread;
    // What the conductor reads of the settings on this thread is this unit's format.
    const Settings::ScopedAudioFormat format(renderFormat_);
    // A host buffer without memory is given the unit's own.
    for (uint32_t c = 0; c < outputData->mNumberBuffers; ++c)
        if (!outputData->mBuffers[c].mData && ownOutput_ && c < ownOutput_->bufferCount()) {
            // Lent before anything is cleared or rendered, so that even the error return below has
            // memory to silence. Channels beyond the unit's own buffer stay null.
            outputData->mBuffers[c].mData = ownOutput_->data(c);
            outputData->mBuffers[c].mDataByteSize = frameCount * uint32_t(sizeof(float));
        }
    // The host gets silence along with the error, so whatever was in its buffers is not played.
    if (!conductor_ || !manualRenderingBlock_) {
        ChannelView(outputData).clear(frameCount);
        return kAudioUnitErr_Uninitialized;
    }
    // Events go first, so that the notes and parameter values they carry are in place before this
    // call's audio is rendered.
    if (events) handleEvents(events, timestamp);
    if (effect_) pullEffectInput(actionFlags, timestamp, frameCount, pullInputBlock);
    if (sequencer_)
        for (const auto& callback : sequencer_->renderCallbacks())
            if (callback) callback(actionFlags ? *actionFlags : 0, timestamp, frameCount, outputBusNumber);
    // Read before the two calls below and compared after them, so a tempo that changes in between
    // counts as a reason to render.
    const double tempo = sequencer_ ? sequencer_->tempo() : 0;
    processTSB(debugMode);
    processMCB(debugMode);
    // A playing sequence or a new host tempo changes what the graph would do: it renders.
    const bool stirred = events || (sequencer_ && (sequencer_->isPlaying() || sequencer_->tempo() != tempo));
    if (sleeps(stirred, frameCount, outputData)) return noErr;
    const OSStatus status = renderSlices(timestamp, frameCount, outputData);
    // Only a successful render is measured. A failed one was cleared to zeros and would otherwise
    // count as silence from the graph.
    if (status == noErr) noteQuiet(outputData, frameCount);
    return status;
}

// A quiet graph whose tails are over renders nothing until an event or a tree write arrives; its
// clocks move on meanwhile, so the call that brings one renders as if it had never slept.
bool TY5_AUv3_Conductor_Base::sleeps(bool stirred, AUAudioFrameCount frameCount, AudioBufferList* outputData) noexcept {
    // Only a difference from the last seen count matters, not its size, so several writes between
    // two calls count as one reason to wake.
    const uint32_t writes = conductor_->parameterWrites();
    if (writes != seenParameterWrites_) {
        seenParameterWrites_ = writes;
        stirred = true;
    }
    // Setting the count to zero on each call is what keeps effects, and units with sleeping
    // switched off, awake: zero can't reach a positive tail.
    if (stirred || effect_ || !sleepsWhenQuiet_.load(std::memory_order_relaxed)) quietFrames_ = 0;
    const uint64_t tail = conductor_->quietTailFrames();
    // A tail of 0 means the conductor never sleeps. Otherwise enough silence must have gone by:
    // with a tail of 48000 and calls of 512, 94 silent calls make 48128 frames and the 95th may
    // sleep. sleepThrough is tested last because it moves the clocks on, which must not happen if
    // the call is going to render. The count isn't changed while asleep, so undisturbed calls go
    // on sleeping.
    if (tail > 0 && quietFrames_ >= tail && conductor_->isQuiet() && conductor_->sleepThrough(frameCount)) {
        ChannelView(outputData).clear(frameCount);
        ChannelView(outputData).setFrames(frameCount);
        // Relaxed ordering is enough, as the flag stands alone and no other data is published with
        // it.
        asleep_.store(true, std::memory_order_relaxed);
        return true;
    }
    asleep_.store(false, std::memory_order_relaxed);
    return false;
}

void TY5_AUv3_Conductor_Base::noteQuiet(const AudioBufferList* outputData, AUAudioFrameCount frameCount) noexcept {
    // A conductor that isn't quiet starts the count again even when its output happens to be zero,
    // such as before a slow attack is heard.
    if (conductor_->quietTailFrames() == 0 || !conductor_->isQuiet()) {
        quietFrames_ = 0;
        return;
    }
    // Any bit but the sign's set in any sample: not silence.
    uint32_t bits = 0;
    // The bits of all samples are gathered without a branch. Negative zero is 0x80000000, which
    // the mask turns into 0, so it passes as silence; even the smallest denormal keeps a bit and
    // counts as sound.
    const ChannelView out(outputData);
    for (uint32_t c = 0; c < out.count(); ++c)
        if (const float* x = out[c])
            for (AUAudioFrameCount i = 0; i < frameCount; ++i) bits |= std::bit_cast<uint32_t>(x[i]) & 0x7fffffffu;
    // One non-zero sample anywhere in the call throws away the whole count, so the tail has to be
    // silent without a break.
    quietFrames_ = bits == 0 ? quietFrames_ + frameCount : 0;
}

void TY5_AUv3_Conductor_Base::pullEffectInput(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                                              AUAudioFrameCount frameCount,
                                              const AURenderPullInputBlock* pull) noexcept {
    if (!pulledInput_ || pulledInput_->mNumberBuffers < 1 || !canProcessInPlace()) return;
    if (!pull || !*pull) {
        // No input this call: the input node reads silence, never an earlier call's input.
        ChannelView(pulledInput_).clear(std::min(frameCount, pulledInputCapacity_));
        return;
    }
    // Shortens only the pull, as the frame count is this function's own copy. Slices that reach
    // beyond the capacity are given no input by renderSlices.
    if (frameCount > pulledInputCapacity_) frameCount = pulledInputCapacity_;
    // The byte sizes must be right before the pull, because they tell the supplier how much room
    // it has.
    ChannelView(pulledInput_).setFrames(frameCount);
    // The supplier gets a copy of the flags, so what it sets for the input doesn't appear in the
    // output's flags.
    AudioUnitRenderActionFlags flags = actionFlags ? *actionFlags : 0;
    // A failed pull may have written part of the buffer, so all of it is replaced by silence.
    if ((*pull)(&flags, timestamp, frameCount, 0, pulledInput_) != noErr) ChannelView(pulledInput_).clear(frameCount);
}

OSStatus TY5_AUv3_Conductor_Base::renderSlices(const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
                                               AudioBufferList* outputData) noexcept {
    AudioBufferList slice;
    slice.mNumberBuffers = outputData->mNumberBuffers;
    // The engine accepts a limited number of frames at a time, so a longer call is split. With a
    // limit of 4096, a call of 10000 becomes 4096, 4096 and 1808. A call of 0 frames renders
    // nothing and succeeds.
    for (AUAudioFrameCount done = 0; done < frameCount;) {
        const AUAudioFrameCount n = std::min(frameCount - done, kMaximumManualRenderingFrames);
        for (uint32_t c = 0; c < slice.mNumberBuffers; ++c) {
            slice.mBuffers[c] = outputData->mBuffers[c];
            // Moves the slice on by the frames already rendered, counted in floats. A null buffer
            // keeps the null copied on the line before, since adding to it would make a bad
            // pointer.
            if (float* data = static_cast<float*>(outputData->mBuffers[c].mData)) slice.mBuffers[c].mData = data + done;
            slice.mBuffers[c].mDataByteSize = n * uint32_t(sizeof(float));
        }
        if (pulledInput_ && effect_) {
            // The slice's frames of the pulled input, at the indices the slice renders.
            inputSlice_.mNumberBuffers = pulledInput_->mNumberBuffers;
            for (uint32_t c = 0; c < inputSlice_.mNumberBuffers; ++c) {
                inputSlice_.mBuffers[c] = pulledInput_->mBuffers[c];
                // A slice gets input only if all of it lies within the buffer. With room for 4096
                // frames, a slice of 100 starting at 4096 would end at 4196, so it gets null data
                // and size 0.
                const bool inside = done + n <= pulledInputCapacity_;
                auto* data = static_cast<float*>(pulledInput_->mBuffers[c].mData);
                inputSlice_.mBuffers[c].mData = inside && data ? data + done : nullptr;
                inputSlice_.mBuffers[c].mDataByteSize = inside ? n * uint32_t(sizeof(float)) : 0;
            }
            // Set anew for each slice before the block runs, since the effect is handed a pointer
            // to a member whose contents change with every slice.
            effect_->setInput(&inputSlice_, timestamp);
        }
        OSStatus error = noErr;
        const auto status = manualRenderingBlock_(n, &slice, &error);
        if (status != AVAudioEngineManualRenderingStatus::success || error != noErr) {
            // Never stale buffers reported as success: the whole call is silence.
            ChannelView(outputData).clear(frameCount);
            // The engine's own error code is the more exact one and goes first; the status is
            // translated only when there is no code.
            if (error != noErr) return error;
            return status == AVAudioEngineManualRenderingStatus::cannotDoInCurrentContext
                       ? kAudioUnitErr_CannotDoInCurrentContext
                       : kAudioUnitErr_FailedInitialization;
        }
        done += n;
    }
    // The slices carried their own byte sizes, so the host's list is given the size of the whole
    // call here.
    ChannelView(outputData).setFrames(frameCount);
    return noErr;
}

// MARK: events

void TY5_AUv3_Conductor_Base::handleEvents(const AURenderEvent* eventsList, const AudioTimeStamp* timestamp) noexcept {
    uint64_t count = 0;
    // The host's events form a linked list and are all handled before rendering. MIDI messages
    // pass on their offset within the call, while parameter values take effect at once.
    for (const AURenderEvent* event = eventsList; event; event = event->head.next) {
        ++count;
        switch (event->head.eventType) {
            case AURenderEventType::parameter:
            case AURenderEventType::parameterRamp: handleParameter(event->parameter, timestamp); break;
            case AURenderEventType::MIDI: handleMIDI(event->MIDI, timestamp); break;
            default: break;  // system-exclusive messages and MIDI event lists
        }
    }
    if (debugMode) consoleLine(DeferredLine() << "handled " << count << " events this buffer");
}

namespace {
int64_t bufferStart(const AudioTimeStamp* timestamp) noexcept {
    const double t = timestamp ? timestamp->mSampleTime : 0;
    // An int64 holds up to about 9.22e18, and converting a double beyond that is undefined. The
    // test is written as a negation so that NaN, which fails both comparisons, also gives 0.
    if (!(t > -9.2e18 && t < 9.2e18)) return 0;
    return int64_t(t);
}

// Turns an event time into a distance from the start of the call. For a call starting at 1024, an
// event at 1124 gets 100, and a late one at 1000 gets 0 and so sounds at once.
uint32_t clampedOffset(int64_t difference) noexcept {
    if (difference < 0) return 0;
    if (difference > int64_t(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return uint32_t(difference);
}
}  // namespace

void TY5_AUv3_Conductor_Base::handleParameter(const AUParameterEvent& event, const AudioTimeStamp* timestamp) noexcept {
    const int64_t start = bufferStart(timestamp);
    if (debugMode)
        consoleLine(DeferredLine() << "parameter timestamp is " << start << " event time is " << event.eventSampleTime
                                   << " diff is " << clampedOffset(event.eventSampleTime - start));
    // The raw pointer stays usable for the whole call even if the tree is replaced meanwhile,
    // because setParameterTree keeps the old one.
    AUParameterTree* tree = renderTree_.load(std::memory_order_acquire);
    if (!tree || !std::isfinite(event.value)) return;
    // A ramp jumps to its end value: parameters are applied once per call.
    if (auto parameter = tree->parameter(event.parameterAddress)) parameter->setValue(event.value);
}

void TY5_AUv3_Conductor_Base::handleMIDI(const AUMIDIEvent& event, const AudioTimeStamp* timestamp) noexcept {
    const int64_t start = bufferStart(timestamp);
    const int64_t difference = event.eventSampleTime - start;
    const uint32_t offset = clampedOffset(difference);
    // An empty message reads as status 0 without touching its data, and is turned away below.
    const uint8_t statusByte = event.length > 0 ? event.data[0] : 0;
    if (debugMode)
        consoleLine(DeferredLine() << "midi eventTime is " << event.eventSampleTime << " timestamp is "
                                   << (timestamp ? timestamp->mSampleTime : 0.0) << " diff is " << difference
                                   << " data is " << unsigned(statusByte));
    auto status = MIDIStatus::fromByte(statusByte);
    if (event.length == 0 || !status) return;  // system messages and running-status data bytes
    // Bytes a short message lacks read as 0, so a note-on without a velocity byte is treated as a
    // note-off.
    const uint8_t data1 = event.length > 1 ? event.data[1] : 0;
    const uint8_t data2 = event.length > 2 ? event.data[2] : 0;
    // A data byte with the high bit set is no MIDI: it would reach the conductor as note 200.
    if ((data1 | data2) & 0x80) return;
    const uint8_t channel = status->channel();
    switch (*status->type()) {
        case MIDIStatusType::noteOn:
            // By MIDI convention a note-on with velocity 0 is a note-off, which keyboards use to
            // keep running status going.
            if (data2 > 0) {
                if (debugMode)
                    consoleLine(DeferredLine() << "midi timestamp is " << (timestamp ? timestamp->mSampleTime : 0.0)
                                               << " event time is " << event.eventSampleTime << " diff is "
                                               << difference);
                conductor_->receivedMIDINoteOn(data1, data2, channel, offset);
            } else {
                conductor_->receivedMIDINoteOff(data1, data2, channel, offset);
            }
            break;
        case MIDIStatusType::noteOff: conductor_->receivedMIDINoteOff(data1, data2, channel, offset); break;
        case MIDIStatusType::controllerChange: conductor_->receivedMIDIController(data1, data2, channel, offset); break;
        case MIDIStatusType::pitchWheel:
            // Joins two 7-bit bytes, the low one first, into 14 bits: 0 and 64 give 8192, the
            // wheel's centre, and 127 and 127 give 16383, the top.
            conductor_->receivedMIDIPitchBend(uint16_t(data1 + 128 * data2), channel, offset);
            break;
        // Other channel messages, such as aftertouch and program change, are not passed to the
        // conductor.
        default:
            if (debugMode) consoleLine(DeferredLine() << "non midi note event");
            break;
    }
}

// MARK: effect unit

TY5_AUv3_Effect_AudioUnit::TY5_AUv3_Effect_AudioUnit(const AudioComponentDescription& description,
                                                     AudioComponentInstantiationOptions options)
    : TY5_AUv3_Conductor_Base(description, options) {
    makeInputBus();
}

TY5_AUv3_Effect_AudioUnit::TY5_AUv3_Effect_AudioUnit(const AudioComponentDescription& description,
                                                     AudioComponentInstantiationOptions options,
                                                     std::shared_ptr<AUV3ConductorProtocol> conductor)
    : TY5_AUv3_Conductor_Base(description, options, std::move(conductor)) {
    // Runs after the base's constructor, so the conductor has already been started when the input
    // bus is made.
    makeInputBus();
}

void TY5_AUv3_Effect_AudioUnit::makeInputBus() {
    // The base's constructor cannot reach this class's override: the bus is made here.
    try {
        setInputBusArrays();
    } catch (const Error&) {
        print(kInitFailed);
        throw;
    }
}

// The bus takes the settings' format at the time of the call. Calling this again replaces both the
// bus and its array.
void TY5_AUv3_Effect_AudioUnit::setInputBusArrays() {
    inputBus_ = std::make_shared<AUAudioUnitBus>(Settings::audioFormat());
    inputBusArray_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::input,
                                                           std::vector<std::shared_ptr<AUAudioUnitBus>>{inputBus_});
    setInputBusArray(inputBusArray_);
}

AUAudioUnitBusArray& TY5_AUv3_Effect_AudioUnit::inputBusses() {
    // The return type is a reference and can't express a missing array, so asking too early ends
    // the program with a message.
    if (!inputBusArray_) fail("The input bus array was never made");
    return *inputBusArray_;
}

}  // namespace tessaly
