/*
 * Implements the engine's nodes as thin wrappers over audio units: bus counts and formats are read
 * from the unit, while the node itself keeps its engine link, its taps and its last render time.
 * The engine link and the taps have a mutex each, and values shared with the render thread are
 * atomics. Installing or removing a tap changes the tap map under its lock and then tells the
 * engine, if there is one, that the graph changed. Small private units stand behind the mixer,
 * input, output, source and default sampler nodes.
 */
#include "platform/engine/AudioNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/dsp/Constants.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Tap.h"
#include "platform/units/Status.h"

namespace platform {

namespace {

AVAudioFormat defaultFormat() { return *AVAudioFormat::standard(dsp::kDefaultSampleRate, 2); }

// Each bus is an object of its own, so setting the format of one leaves the others alone. The
// owner is passed on while its constructor is still running.
std::shared_ptr<AUAudioUnitBusArray> busses(AUAudioUnit* owner, AUAudioUnitBusType type, size_t count,
                                            bool changeable, const AVAudioFormat& format = defaultFormat()) {
    std::vector<std::shared_ptr<AUAudioUnitBus>> list;
    for (size_t i = 0; i < count; ++i) list.push_back(std::make_shared<AUAudioUnitBus>(format));
    return std::make_shared<AUAudioUnitBusArray>(owner, type, list, changeable);
}

// The units behind the engine's own nodes. The engine renders mixers, inputs and outputs itself;
// these units hold their buses, bypass flag and properties.
class IOUnit : public AUAudioUnit {
public:
    // Only the input side can be made changeable; the output bus count stays as built.
    IOUnit(const AudioComponentDescription& d, size_t inputs, size_t outputs, bool changeableInputs)
        : AUAudioUnit(d) {
        setInputBusArray(busses(this, AUAudioUnitBusType::input, inputs, changeableInputs));
        setOutputBusArray(busses(this, AUAudioUnitBusType::output, outputs, false));
    }
};

// Adds a channel map to the I/O unit and leaves every other property to the base class. Scope and
// element are not looked at for the map, so there is one map per unit, guarded by mutex_ because
// properties and channelMap() may be used from different threads.
class InputUnit : public IOUnit {
public:
    // Input bus 0 carries the hardware format, output bus 0 what the node delivers.
    InputUnit() : IOUnit({kAudioUnitType_Output, fourCharCode("rioc"), kAudioUnitManufacturer_Apple, 0, 0}, 1, 1, false) {}

    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, uint32_t* size,
                             bool* writable) override {
        if (id != kAudioOutputUnitProperty_ChannelMap) return AUAudioUnit::getPropertyInfo(id, scope, element, size, writable);
        std::lock_guard lock(mutex_);
        if (size) *size = uint32_t(map_.size() * sizeof(int32_t));
        if (writable) *writable = true;
        return noErr;
    }

    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         uint32_t* size) override {
        if (id != kAudioOutputUnitProperty_ChannelMap) return AUAudioUnit::getProperty(id, scope, element, data, size);
        std::lock_guard lock(mutex_);
        if (!size) return kAudio_ParamError;
        uint32_t bytes = uint32_t(map_.size() * sizeof(int32_t));
        // A null data pointer asks for the size alone: a map of two channels reports 8 bytes,
        // which the caller can then allocate for a second call.
        if (!data) {
            *size = bytes;
            return noErr;
        }
        // A buffer that is too small is refused whole, never filled in part; a larger one is
        // accepted and *size is set to the bytes written.
        if (*size < bytes) return kAudioUnitErr_InvalidPropertyValue;
        if (bytes) std::memcpy(data, map_.data(), bytes);
        *size = bytes;
        return noErr;
    }

    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         uint32_t size) override {
        if (id != kAudioOutputUnitProperty_ChannelMap) return AUAudioUnit::setProperty(id, scope, element, data, size);
        // The size must be a whole number of 4-byte entries: 12 bytes make three, 6 are refused.
        // Size 0 passes even with null data and empties the map.
        if (size % sizeof(int32_t) != 0 || (size && !data)) return kAudioUnitErr_InvalidPropertyValue;
        {
            std::lock_guard lock(mutex_);
            map_.assign(static_cast<const int32_t*>(data), static_cast<const int32_t*>(data) + size / sizeof(int32_t));
        }
        // Called after the lock is released, because a listener that reads the map back would
        // otherwise block on mutex_.
        propertyChanged(id, scope, element);
        return noErr;
    }

    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<int32_t> channelMap() const {
        std::lock_guard lock(mutex_);
        return map_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int32_t> map_;
};

class SourceUnit : public AUAudioUnit {
public:
    SourceUnit(const AVAudioFormat& format, AVAudioSourceNodeRenderBlock block)
        : AUAudioUnit({kAudioUnitType_Generator, fourCharCode("srcn"), kAudioUnitManufacturer_Apple, 0, 0}),
          block_(std::move(block)) {
        setOutputBusArray(busses(this, AUAudioUnitBusType::output, 1, false, format));
    }
    // The returned block captures this, so the unit has to outlive every copy of it.
    AUInternalRenderBlock internalRenderBlock() override {
        return [this](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* out, const AURenderEvent*, const AURenderPullInputBlock*) noexcept -> OSStatus {
            // Starts as false on each call, so the block has to report silence anew each time; the
            // report becomes a render flag only if the caller passed flags.
            bool silence = false;
            OSStatus status = block_ ? block_(&silence, ts, frames, out) : noErr;
            if (silence && flags) *flags |= kAudioUnitRenderAction_OutputIsSilence;
            return status;
        };
    }

private:
    AVAudioSourceNodeRenderBlock block_;
};

class SilentSamplerUnit : public AUAudioUnit {
public:
    SilentSamplerUnit()
        : AUAudioUnit({kAudioUnitType_MusicDevice, fourCharCode("samp"), kAudioUnitManufacturer_Apple, 0, 0}) {
        setOutputBusArray(busses(this, AUAudioUnitBusType::output, 1, false));
    }
};

}  // namespace

// An empty result means either that the unit is not an input unit or that its map is empty.
std::vector<int32_t> inputChannelMap(const AUAudioUnit& unit) {
    if (auto* input = dynamic_cast<const InputUnit*>(&unit)) return input->channelMap();
    return {};
}

AVAudioNode::~AVAudioNode() {
    std::lock_guard lock(tapMutex_);
    for (auto& [bus, tap] : taps_) tap->stop();
}

std::shared_ptr<AVAudioEngine> AVAudioNode::engine() const {
    std::lock_guard lock(engineMutex_);
    return engine_.lock();
}

// Checking and storing under one lock keeps two engines from both taking the node. Claiming again
// for the same engine succeeds and changes nothing. The raw pointer decides, so a node stays
// claimed until setEngine(nullptr), even if the weak pointer has expired.
bool AVAudioNode::claimEngine(const std::weak_ptr<AVAudioEngine>& engine, AVAudioEngine* raw) {
    std::lock_guard lock(engineMutex_);
    AVAudioEngine* current = engineRaw_.load();
    if (current) return current == raw;
    engine_ = engine;
    engineRaw_.store(raw);
    return true;
}

void AVAudioNode::setEngine(std::nullptr_t) {
    std::lock_guard lock(engineMutex_);
    engine_.reset();
    engineRaw_.store(nullptr);
}

size_t AVAudioNode::numberOfInputs() const { return unit_->inputBusses().count(); }
size_t AVAudioNode::numberOfOutputs() const { return unit_->outputBusses().count(); }

// A bus past the end gives a default-constructed format instead of an out-of-range access.
AVAudioFormat AVAudioNode::inputFormat(AVAudioNodeBus bus) const {
    auto& b = unit_->inputBusses();
    return bus < b.count() ? b[bus]->format() : AVAudioFormat();
}

AVAudioFormat AVAudioNode::outputFormat(AVAudioNodeBus bus) const {
    auto& b = unit_->outputBusses();
    return bus < b.count() ? b[bus]->format() : AVAudioFormat();
}

std::optional<AVAudioTime> AVAudioNode::lastRenderTime() const {
    // The acquire load keeps the three relaxed loads below from being moved ahead of this check.
    if (!rendered_.load(std::memory_order_acquire)) return std::nullopt;
    return AVAudioTime(lastHostTime_.load(std::memory_order_relaxed), lastSampleTime_.load(std::memory_order_relaxed),
                       lastRate_.load(std::memory_order_relaxed));
}

void AVAudioNode::installTap(AVAudioNodeBus bus, AVAudioFrameCount bufferSize, std::optional<AVAudioFormat> format,
                             AVAudioNodeTapBlock block) {
    AVAudioFormat source = outputFormat(bus);
    // An absent or invalid format falls back to that of the bus.
    AVAudioFormat delivery = format && format->isValid() ? *format : source;
    // Taps deliver in standard format only. Any other format is replaced by the standard one with
    // the same rate and channel count, and the channel layout is carried over only above two
    // channels.
    if (!delivery.isStandard()) {
        auto standard = delivery.channelLayout() && delivery.channelCount() > 2
                            ? AVAudioFormat::standard(delivery.sampleRate(), *delivery.channelLayout())
                            : AVAudioFormat::standard(delivery.sampleRate(), delivery.channelCount());
        if (!standard) throw Error::osStatus(kAudioUnitErr_FormatNotSupported, "Tap format not supported");
        delivery = *standard;
    }
    {
        std::lock_guard lock(tapMutex_);
        // The check and the insertion share one lock, so two threads cannot both put a tap on the
        // bus. The slot enters the map only after start(), so an exception there leaves no entry
        // behind.
        if (taps_.count(bus)) throw Error::osStatus(kAudioUnitErr_Initialized, "A tap is already installed on this bus");
        auto slot = std::make_shared<TapSlot>(bufferSize, delivery, std::move(block));
        slot->start();
        taps_[bus] = slot;
    }
    // tapMutex_ is released by now, so code reached from graphChanged() can take it.
    if (auto e = engine()) e->graphChanged();
}

void AVAudioNode::removeTap(AVAudioNodeBus bus) {
    std::shared_ptr<TapSlot> slot;
    {
        std::lock_guard lock(tapMutex_);
        auto it = taps_.find(bus);
        if (it == taps_.end()) return;
        // This copy keeps the slot alive after the erase. Of two concurrent calls only one finds
        // the entry, and the other returns early.
        slot = it->second;
        taps_.erase(it);
    }
    // Closed first (a render waiting for room gives up), then out of the render plan, then its
    // thread ends after delivering what it has.
    slot->close();
    if (auto e = engine()) e->graphChanged();
    slot->stop();
}

void AVAudioNode::setTapPaused(AVAudioNodeBus bus, bool paused) {
    std::lock_guard lock(tapMutex_);
    if (auto it = taps_.find(bus); it != taps_.end()) it->second->setPaused(paused);
}

std::string AVAudioNode::description() const {
    char buffer[96];
    // snprintf cuts a long type name short, so the text never exceeds 95 characters.
    std::snprintf(buffer, sizeof buffer, "<%s: %p>", typeName().c_str(), static_cast<const void*>(this));
    return buffer;
}

void AVAudioUnit::instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                              const std::function<void(std::shared_ptr<AVAudioUnit>, std::optional<Error>)>& completion) {
    // Capturing by reference relies on the completion running before instantiate returns.
    AUAudioUnit::instantiate(description, options, [&](std::shared_ptr<AUAudioUnit> unit, std::optional<Error> error) {
        std::shared_ptr<AVAudioUnit> node;
        if (unit) {
            auto type = description.componentType;
            // Effects and music effects get the node class with a bypass switch; every other type
            // gets the plain one. Without a unit the node stays null and the error is passed on.
            if (type == kAudioUnitType_Effect || type == kAudioUnitType_MusicEffect)
                node = std::make_shared<AVAudioUnitEffect>(unit);
            else
                node = std::make_shared<AVAudioUnit>(unit);
        }
        if (completion) completion(node, error);
    });
}

AVAudioUnitEffect::AVAudioUnitEffect(const AudioComponentDescription& description)
    : AVAudioUnit(AUAudioUnit::instantiate(description)) {}

AVAudioUnitSampler::AVAudioUnitSampler() : AVAudioUnit(std::make_shared<SilentSamplerUnit>()) {}

// Starts with one input bus, and the final true lets that number change later.
AVAudioMixerNode::AVAudioMixerNode()
    : AVAudioNode(std::make_shared<IOUnit>(
          AudioComponentDescription{kAudioUnitType_Mixer, fourCharCode("mcmx"), kAudioUnitManufacturer_Apple, 0, 0}, 1, 1,
          true)) {}

void AVAudioMixerNode::setOutputVolume(float volume) {
    // There is no upper limit: 3 is kept as a gain above unity, while -0.5 becomes 0.
    if (std::isfinite(volume)) volume_.store(std::max(volume, 0.0f), std::memory_order_relaxed);
}

void AVAudioMixerNode::setPan(float pan) {
    // NaN has to be caught here because std::clamp would let it through. Infinities are clamped to
    // the nearer end, unlike in setOutputVolume, which ignores them.
    if (!std::isnan(pan)) pan_.store(std::clamp(pan, -1.0f, 1.0f), std::memory_order_relaxed);
}

// Needs the node to be owned by a shared_ptr, since it passes itself to the engine. Without an
// engine there are no connections to ask about, and the answer is 0.
AVAudioNodeBus AVAudioMixerNode::nextAvailableInputBus() const {
    auto e = engine();
    size_t count = numberOfInputs();
    if (!e) return 0;
    auto self = std::const_pointer_cast<AVAudioNode>(shared_from_this());
    for (size_t bus = 0; bus < count; ++bus)
        if (!e->inputConnectionPoint(self, bus)) return bus;
    // With every bus taken this is one past the last: if buses 0 and 1 are connected, the result
    // is 2, a bus that was not in the array when counted.
    return count;
}

AVAudioSourceNode::AVAudioSourceNode(AVAudioSourceNodeRenderBlock block)
    : AVAudioNode(std::make_shared<SourceUnit>(defaultFormat(), std::move(block))) {}

AVAudioSourceNode::AVAudioSourceNode(const AVAudioFormat& format, AVAudioSourceNodeRenderBlock block)
    : AVAudioNode(std::make_shared<SourceUnit>(format, std::move(block))) {}

AVAudioInputNode::AVAudioInputNode() : AVAudioIONode(std::make_shared<InputUnit>()) {}

// Uses the plain I/O unit, so a channel map set on the output node goes to the base class and not
// to the map handling of InputUnit.
AVAudioOutputNode::AVAudioOutputNode()
    : AVAudioIONode(std::make_shared<IOUnit>(
          AudioComponentDescription{kAudioUnitType_Output, fourCharCode("rioc"), kAudioUnitManufacturer_Apple, 0, 0}, 1, 1,
          false)) {}

}  // namespace platform
