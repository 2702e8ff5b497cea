#pragma once
// Nodes of the audio engine: every node renders through an audio unit.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/Buffer.h"
#include "platform/audio/Time.h"
#include "platform/units/AudioUnit.h"

namespace platform {

class AVAudioEngine;
class TapSlot;

using AVAudioNodeBus = size_t;

// A unit that consumes its input faster than it renders sets this flag on a further pull within
// one render cycle: the input's sub-graph then renders its next frames instead of repeating the
// cycle's. Nodes in that sub-graph should feed nothing else.
constexpr AudioUnitRenderActionFlags kPullFreshInput = 1u << 30;
using AVAudioNodeTapBlock = std::function<void(std::shared_ptr<AVAudioPCMBuffer> buffer, AVAudioTime when)>;

class AVAudioNode : public std::enable_shared_from_this<AVAudioNode> {
public:
    virtual ~AVAudioNode();
    AVAudioNode(const AVAudioNode&) = delete;
    AVAudioNode& operator=(const AVAudioNode&) = delete;

    // The engine the node is attached to, if any (any thread).
    std::shared_ptr<AVAudioEngine> engine() const;
    const std::shared_ptr<AUAudioUnit>& auAudioUnit() const { return unit_; }

    virtual size_t numberOfInputs() const;
    virtual size_t numberOfOutputs() const;
    AVAudioFormat inputFormat(AVAudioNodeBus bus) const;
    AVAudioFormat outputFormat(AVAudioNodeBus bus) const;
    // Time of the last render cycle the node took part in; absent before its first.
    std::optional<AVAudioTime> lastRenderTime() const;

    // The block runs on a tap thread of its own with buffers of `bufferSize` frames (from a pool
    // the tap keeps: a buffer the block lets go of is used again), in the bus's output format
    // unless another format is given. Throws when the bus already has a tap.
    void installTap(AVAudioNodeBus bus, AVAudioFrameCount bufferSize, std::optional<AVAudioFormat> format,
                    AVAudioNodeTapBlock block);
    // Idempotent; may be called from inside the tap's own block.
    void removeTap(AVAudioNodeBus bus);
    // A paused tap takes no frames and delivers nothing until resumed (see TapSlot::setPaused);
    // any thread, the tap's own block included. Nothing happens without a tap on the bus.
    void setTapPaused(AVAudioNodeBus bus, bool paused);

    void reset() {
        unit_->discardScheduledEvents();
        unit_->reset();
    }
    virtual std::string typeName() const = 0;
    std::string description() const;

protected:
    explicit AVAudioNode(std::shared_ptr<AUAudioUnit> unit) : unit_(std::move(unit)) {}

private:
    friend class AVAudioEngine;
    friend struct RenderPlan;
    // The engine's side: takes the node unless another engine holds it; lets it go.
    bool claimEngine(const std::weak_ptr<AVAudioEngine>& engine, AVAudioEngine* raw);
    void setEngine(std::nullptr_t);

    std::shared_ptr<AUAudioUnit> unit_;
    // Engines attach and detach while other threads install taps or ask for the engine.
    mutable std::mutex engineMutex_;
    std::weak_ptr<AVAudioEngine> engine_;
    std::atomic<AVAudioEngine*> engineRaw_{nullptr};
    mutable std::mutex tapMutex_;
    std::map<AVAudioNodeBus, std::shared_ptr<TapSlot>> taps_;
    // Last render time, written on the render thread.
    std::atomic<int64_t> lastSampleTime_{0};
    std::atomic<uint64_t> lastHostTime_{0};
    std::atomic<double> lastRate_{0};
    std::atomic<bool> rendered_{false};
};

// A node over any audio unit (effects, instruments, generators, framework kernels).
class AVAudioUnit : public AVAudioNode {
public:
    explicit AVAudioUnit(std::shared_ptr<AUAudioUnit> unit) : AVAudioNode(std::move(unit)) {}
    AudioUnit audioUnit() const { return auAudioUnit().get(); }
    const AudioComponentDescription& audioComponentDescription() const { return auAudioUnit()->componentDescription(); }
    std::string name() const { return auAudioUnit()->componentName(); }
    std::string typeName() const override { return "AVAudioUnit"; }

    // Creates the registered unit and wraps it; the completion runs before this returns.
    static void instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                            const std::function<void(std::shared_ptr<AVAudioUnit>, std::optional<Error>)>& completion);
};

class AVAudioUnitEffect : public AVAudioUnit {
public:
    // Throws platform::Error when no unit is registered for the description.
    explicit AVAudioUnitEffect(const AudioComponentDescription& description);
    explicit AVAudioUnitEffect(std::shared_ptr<AUAudioUnit> unit) : AVAudioUnit(std::move(unit)) {}
    bool bypass() const { return auAudioUnit()->shouldBypassEffect(); }
    void setBypass(bool bypass) { auAudioUnit()->setShouldBypassEffect(bypass); }
    std::string typeName() const override { return "AVAudioUnitEffect"; }
};

// A music device that renders silence until a sampler is built over it; subclassable.
class AVAudioUnitSampler : public AVAudioUnit {
public:
    AVAudioUnitSampler();
    explicit AVAudioUnitSampler(std::shared_ptr<AUAudioUnit> unit) : AVAudioUnit(std::move(unit)) {}
    std::string typeName() const override { return "AVAudioUnitSampler"; }
};

class AVAudioMixerNode : public AVAudioNode {
public:
    AVAudioMixerNode();
    float outputVolume() const { return volume_.load(std::memory_order_relaxed); }
    // At least 0; a value that is not finite is ignored, so the render thread never applies it.
    void setOutputVolume(float volume);
    // -1 (left) ... 1 (right); a balance law that leaves the centre untouched. NaN is ignored.
    float pan() const { return pan_.load(std::memory_order_relaxed); }
    void setPan(float pan);
    // The lowest input bus without a connection (the bus array grows on demand).
    AVAudioNodeBus nextAvailableInputBus() const;
    std::string typeName() const override { return "AVAudioMixerNode"; }

private:
    std::atomic<float> volume_{1};
    std::atomic<float> pan_{0};
};

// Renders from a block on the render thread: a function pointer and its context, as the units'
// render blocks are (any callable converts to it).
using AVAudioSourceNodeRenderBlock = AURenderFunction<OSStatus(bool* isSilence, const AudioTimeStamp* timestamp,
                                                               AVAudioFrameCount frameCount, AudioBufferList* outputData)>;

class AVAudioSourceNode : public AVAudioNode {
public:
    explicit AVAudioSourceNode(AVAudioSourceNodeRenderBlock block);
    AVAudioSourceNode(const AVAudioFormat& format, AVAudioSourceNodeRenderBlock block);
    std::string typeName() const override { return "AVAudioSourceNode"; }
};

class AVAudioIONode : public AVAudioNode {
public:
    using AVAudioNode::AVAudioNode;
    AudioUnit audioUnit() const { return auAudioUnit().get(); }
};

// The device input. Its unit takes a channel map (kAudioOutputUnitProperty_ChannelMap, output
// scope, element 1): the output then carries exactly the mapped device channels, in map order.
class AVAudioInputNode : public AVAudioIONode {
public:
    AVAudioInputNode();
    std::string typeName() const override { return "AVAudioInputNode"; }
};

class AVAudioOutputNode : public AVAudioIONode {
public:
    AVAudioOutputNode();
    std::string typeName() const override { return "AVAudioOutputNode"; }
};

struct AVAudioConnectionPoint {
    std::shared_ptr<AVAudioNode> node;
    AVAudioNodeBus bus = 0;
    AVAudioConnectionPoint() = default;
    AVAudioConnectionPoint(std::shared_ptr<AVAudioNode> n, AVAudioNodeBus b) : node(std::move(n)), bus(b) {}
};

}  // namespace platform
