/*
 * Wraps effect kernels as audio units: parameters, buses and render resources are set up on the
 * control side, and a render block pulls input into the output buffers and processes it there.
 * Parameter writes reach the kernel through the tree's observer, while scheduled events are
 * applied inside the render call, which is cut into slices at their frames. Resources must be
 * allocated before rendering, because that prepares the kernel and sizes the fallback buffer. A
 * reset requested meanwhile crosses to the render side as an atomic flag. The reverb unit also
 * keeps its published preset in step with its kernel under a mutex.
 */
#include "platform/effects/EffectUnits.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/audio/ChannelView.h"
#include "platform/dsp/Constants.h"

namespace platform {

namespace {

// Packs four characters into a big-endian code, so "aufx" becomes 0x61756678. The string needs at
// least four bytes. The uint8_t casts keep characters above 127 from sign-extending over the
// higher bytes.
constexpr uint32_t code(const char* c) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// Builds one tree node per entry of the kernel's parameter table. Both callbacks hold the raw
// kernel pointer, so the kernel must outlive any read or write through the tree.
std::shared_ptr<AUParameterTree> makeTree(EffectDSP* dsp) {
    std::vector<std::shared_ptr<AUParameterNode>> children;
    for (const EffectParameterSpec& spec : dsp->parameters())
        children.push_back(AUParameterTree::createParameter(spec.identifier, spec.name, spec.address, spec.minValue,
                                                            spec.maxValue, AudioUnitParameterUnit(spec.unit), {},
                                                            spec.flags));
    auto tree = AUParameterTree::createTree(std::move(children));
    // Writes from nodes and hosts glide, so a control change never clicks.
    tree->implementorValueObserver = [dsp](AUParameter* p, AUValue v) { dsp->setParameter(p->address(), v, false); };
    // Reads are answered by the kernel itself.
    tree->implementorValueProvider = [dsp](AUParameter* p) { return dsp->getParameter(p->address()); };
    return tree;
}

}  // namespace

// The last two fields, flags and flags mask, stay zero.
AudioComponentDescription builtInEffectDescription(const EffectComponentCodes& codes) {
    return {code(codes.type), code(codes.subType), code(codes.manufacturer), 0, 0};
}

// Starts with one stereo bus each way in the same format. The tree comes from dsp_, not from the
// parameter, which has already been moved from.
EffectAudioUnit::EffectAudioUnit(const AudioComponentDescription& description,
                                 AudioComponentInstantiationOptions options, std::unique_ptr<EffectDSP> dsp)
    : AUAudioUnit(description, options), dsp_(std::move(dsp)) {
    auto format = *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2);
    setInputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::input,
                                                           std::vector{std::make_shared<AUAudioUnitBus>(format)}));
    setOutputBusArray(std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusType::output,
                                                            std::vector{std::make_shared<AUAudioUnitBus>(format)}));
    setParameterTree(makeTree(dsp_.get()));
}

// The first output bus decides the sample rate and channel count, with channels beyond
// kMaxChannels left out. The scratch buffer gets its full size here, so a render call never has to
// allocate. A reset still pending is dropped, since the kernel has just been prepared.
void EffectAudioUnit::allocateRenderResources() {
    AUAudioUnit::allocateRenderResources();
    const AVAudioFormat& format = outputBusses()[0]->format();
    const uint32_t channels = std::min(format.channelCount(), EffectDSP::kMaxChannels);
    dsp_->prepare(format.sampleRate(), channels, maximumFramesToRender());
    scratch_.assign(size_t(channels) * maximumFramesToRender(), 0.0f);
    resetPending_.store(false, std::memory_order_relaxed);
}

// The kernel is not told, so it can still be prepared afterwards; reset() relies on that in its
// second branch.
void EffectAudioUnit::deallocateRenderResources() {
    AUAudioUnit::deallocateRenderResources();
}

// While resources are allocated a render may be running, so the kernel's state is not touched from
// here; the flag leaves the work to renderEffect(). Otherwise the kernel is cleared at once,
// provided it was ever prepared.
void EffectAudioUnit::reset() {
    AUAudioUnit::reset();
    if (renderResourcesAllocated())
        resetPending_.store(true, std::memory_order_release);
    else if (dsp_->isPrepared())
        dsp_->reset();
}

// The block captures a raw this, so the unit must outlive it. The output bus number is ignored.
AUInternalRenderBlock EffectAudioUnit::internalRenderBlock() {
    return [this](AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList* out, const AURenderEvent* events, const AURenderPullInputBlock* pull) -> OSStatus {
        return renderEffect(timestamp, frames, out, events, pull);
    };
}

// A ramp of 0 frames is a jump, which is how plain parameter events are expressed.
void EffectAudioUnit::applyEvent(const AUParameterEvent& event) noexcept {
    const uint32_t frames =
        event.eventType == AURenderEventType::parameterRamp ? event.rampDurationSampleFrames : 0;
    dsp_->rampParameter(event.parameterAddress, event.value, frames);
}

// Runs one call in order: pending reset, input pull, channel pointers, then slices between events.
// It requires frames to be within the allocated maximum, because the scratch buffer holds no more
// per channel.
OSStatus EffectAudioUnit::renderEffect(const AudioTimeStamp* timestamp, AUAudioFrameCount frames, AudioBufferList* out,
                                       const AURenderEvent* events, const AURenderPullInputBlock* pull) noexcept {
    assert(timestamp && out);
    assert(frames <= maximumFramesToRender());
    // The exchange takes the flag and clears it in one step, so a request arriving just after it
    // is kept for the next call.
    if (resetPending_.exchange(false, std::memory_order_acq_rel)) dsp_->reset();
    const ChannelView view(out);
    bool haveInput = false;
    if (pull && *pull) {
        // Input is pulled straight into the output buffers, which is what makes the processing in
        // place.
        AudioUnitRenderActionFlags flags = 0;
        haveInput = (*pull)(&flags, timestamp, frames, 0, out) == noErr;
    }
    // Without input, or after a failed pull, the kernel still runs on silence, so delays and
    // reverbs can ring out.
    if (!haveInput) view.clear(frames);

    const uint32_t channels = dsp_->channelCount();
    std::array<float*, EffectDSP::kMaxChannels> ptr{};
    for (uint32_t c = 0; c < channels; ++c) {
        float* data = view[c];
        if (!data) {
            // The host gave no buffer for this channel: render into ours (and hand it back).
            data = scratch_.data() + size_t(c) * maximumFramesToRender();
            // Old scratch contents would otherwise be processed as input.
            std::memset(data, 0, frames * sizeof(float));
            // Channels beyond the host's list are still processed, but have no entry to be handed
            // back through.
            if (c < out->mNumberBuffers) {
                out->mBuffers[c].mData = data;
                out->mBuffers[c].mDataByteSize = frames * sizeof(float);
            }
        }
        ptr[c] = data;
    }

    // The list is in time order; each event applies at its frame (late ones at the first, later
    // ones than this call at its end).
    const int64_t start = int64_t(timestamp->mSampleTime);
    // Read once, so a whole call is either bypassed or processed.
    const bool bypassed = shouldBypassEffect();
    const AURenderEvent* next = events;
    uint32_t done = 0;
    // With 512 frames starting at sample 1000 and an event at 1100, the first slice covers frames
    // 0 to 99, the event is applied at 100, and the second slice covers 100 to 511.
    while (done < frames) {
        while (next && next->head.eventSampleTime - start <= int64_t(done)) {
            // Other event types are passed over, though they still end a slice.
            if (next->head.eventType == AURenderEventType::parameter ||
                next->head.eventType == AURenderEventType::parameterRamp)
                applyEvent(next->parameter);
            next = next->head.next;
        }
        uint32_t end = frames;
        // The loop above left only events later than done, so each slice has at least one frame.
        // The upper bound keeps an event beyond this call from stretching the slice past the
        // buffers.
        if (next) end = uint32_t(std::clamp<int64_t>(next->head.eventSampleTime - start, done + 1, frames));
        if (bypassed) {
            // The pulled input stays as it is; the parameters move on.
            dsp_->skip(end - done);
        } else {
            std::array<float*, EffectDSP::kMaxChannels> slice{};
            for (uint32_t c = 0; c < channels; ++c) slice[c] = ptr[c] + done;
            dsp_->process(slice.data(), slice.data(), end - done);
        }
        done = end;
    }
    // Also takes the whole list when the call has no frames.
    for (; next; next = next->head.next)
        if (next->head.eventType == AURenderEventType::parameter ||
            next->head.eventType == AURenderEventType::parameterRamp)
            applyEvent(next->parameter);
    return noErr;
}

// Once prepared, the look-ahead in whole frames gives the exact figure; before that the attack
// time parameter stands for it.
double PeakLimiterUnit::latency() const {
    const auto& k = kernel();
    return k.isPrepared() ? k.lookAheadFrames() / k.sampleRate() : k.getParameter(PeakLimiterDSP::attackTime);
}

// Each repeat scales the level by the feedback, so 60 dB takes 3 / -log10(fb) repeats. A 1 s delay
// at 50% needs about 9.97 repeats, giving 10.97 s. The sign of the feedback does not matter, and
// the 0.999 cap avoids dividing by zero at 100%.
double DelayUnit::tailTime() const {
    const auto& d = dsp();
    const double time = d.getParameter(DelayDSP::delayTime);
    const double fb = std::min(0.999, std::fabs(d.getParameter(DelayDSP::feedback)) / 100.0);
    // Repeats until they are 60 dB down.
    return fb <= 0.001 ? time : time * (1.0 + 3.0 / -std::log10(fb));
}

// The kernel exists by the time preset_ is initialised, because the base class is built first.
ReverbUnit::ReverbUnit(const AudioComponentDescription& description, AudioComponentInstantiationOptions options)
    : EffectAudioUnit(description, options, std::make_unique<ReverbDSP>()),
      preset_(AUAudioUnitPreset{kernel().currentPreset(), {}}) {}

// The lock covers both the kernel's request and preset_, so two callers cannot leave them naming
// different presets. A number the kernel refuses changes neither.
void ReverbUnit::loadFactoryPreset(int rawPreset) {
    const std::lock_guard<std::mutex> lock(presetLock_);
    if (kernel().loadFactoryPreset(rawPreset)) preset_ = AUAudioUnitPreset{rawPreset, {}};
}

// A space with 2.4 s decay and 0.022 s pre-delay gives 2.422 s.
double ReverbUnit::tailTime() const {
    const ReverbSpace* s = ReverbDSP::space(kernel().currentPreset());
    return s ? s->decayTime + s->preDelay : 0.0;
}

std::vector<AUAudioUnitPreset> ReverbUnit::factoryPresets() const {
    // The index is the preset number, so the order must match the table of spaces in
    // ReverbUnit.cpp.
    static const char* const names[ReverbDSP::kPresetCount] = {
        "Small Room",     "Medium Room",   "Large Room",    "Medium Hall",   "Large Hall",
        "Plate",          "Medium Chamber", "Large Chamber", "Cathedral",     "Large Room 2",
        "Medium Hall 2",  "Medium Hall 3", "Large Hall 2"};
    std::vector<AUAudioUnitPreset> presets;
    for (int i = 0; i < ReverbDSP::kPresetCount; ++i) presets.push_back({i, names[i]});
    return presets;
}

std::optional<AUAudioUnitPreset> ReverbUnit::currentPreset() const {
    const std::lock_guard<std::mutex> lock(presetLock_);
    return preset_;
}

// An empty or out-of-range preset is ignored and the current one stays. The range is checked
// before the cast to int, so a large number cannot wrap into a valid one.
void ReverbUnit::setCurrentPreset(const std::optional<AUAudioUnitPreset>& preset) {
    if (!preset || preset->number < 0 || preset->number >= ReverbDSP::kPresetCount) return;
    const std::lock_guard<std::mutex> lock(presetLock_);
    // Stored as given, including its name, whereas loadFactoryPreset() stores only the number.
    if (kernel().loadFactoryPreset(int(preset->number))) preset_ = preset;
}

// ---------------------------------------------------------------------------

void registerBuiltInEffectUnits() {
    // Concurrent callers wait until the first has finished, so none returns with the table half
    // filled.
    static std::once_flag once;
    std::call_once(once, [] {
        // The tag object carries the unit type into the generic lambda as an ordinary argument.
        auto add = [](auto tag, const EffectComponentCodes& codes, const char* name) {
            using Unit = typename decltype(tag)::type;
            AUAudioUnit::registerSubclass<Unit>(builtInEffectDescription(codes), name, 1);
        };
        add(std::type_identity<DistortionUnit>{}, DistortionDSP::kComponent, "Distortion");
        add(std::type_identity<DynamicsProcessorUnit>{}, DynamicsProcessorDSP::kComponent, "Dynamics Processor");
        add(std::type_identity<PeakLimiterUnit>{}, PeakLimiterDSP::kComponent, "Peak Limiter");
        add(std::type_identity<BandPassFilterUnit>{}, BandPassFilterDSP::kComponent, "Band Pass Filter");
        add(std::type_identity<HighPassFilterUnit>{}, HighPassFilterDSP::kComponent, "High Pass Filter");
        add(std::type_identity<HighShelfFilterUnit>{}, HighShelfFilterDSP::kComponent, "High Shelf Filter");
        add(std::type_identity<LowPassFilterUnit>{}, LowPassFilterDSP::kComponent, "Low Pass Filter");
        add(std::type_identity<LowShelfFilterUnit>{}, LowShelfFilterDSP::kComponent, "Low Shelf Filter");
        add(std::type_identity<ParametricEQUnit>{}, ParametricEQDSP::kComponent, "Parametric EQ");
        // These two take their codes from the header constants rather than from the kernel class.
        add(std::type_identity<DelayUnit>{}, kDelayComponent, "Delay");
        add(std::type_identity<ReverbUnit>{}, kReverbComponent, "Reverb");
    });
}

}  // namespace platform


