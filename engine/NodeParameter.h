#pragma once
// Node parameters: the static definition of a parameter, its live binding to the audio-unit
// parameter of one node instance, and the member wrapper a node type declares parameters with.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/Helpers.h"
#include "platform/engine/AudioNode.h"
#include "platform/units/Parameter.h"
#include "platform/names/PlatformNames.h"

namespace tessaly {

struct NodeParameterDef {
    std::string identifier;
    std::string name;
    AUParameterAddress address = 0;
    AUValue defaultValue = 0;
    ClosedRange<AUValue> range{0, 1};
    platform::AudioUnitParameterUnit unit = platform::kAudioUnitParameterUnit_Generic;
    platform::AudioUnitParameterOptions flags = AudioUnitParameterOptionsDefault;

    NodeParameterDef() = default;
    NodeParameterDef(std::string identifier, std::string name, AUParameterAddress address, AUValue defaultValue,
                     ClosedRange<AUValue> range, platform::AudioUnitParameterUnit unit,
                     platform::AudioUnitParameterOptions flags)
        : identifier(std::move(identifier)),
          name(std::move(name)),
          address(address),
          defaultValue(defaultValue),
          range(range),
          unit(unit),
          flags(flags) {}
};

// Ramp lengths and delays become frame counts: negative or NaN is 0, anything beyond the
// 32-bit range is the largest count.
uint32_t sampleCount(float samples);

class NodeParameter {
public:
    using AutomationCallback = std::function<void(const platform::AUParameterAutomationEvent&)>;

    explicit NodeParameter(NodeParameterDef def);
    NodeParameter(const NodeParameter&) = delete;
    NodeParameter& operator=(const NodeParameter&) = delete;

    const std::shared_ptr<platform::AVAudioNode>& avAudioNode() const { return avAudioNode_; }
    void setAvAudioNode(std::shared_ptr<platform::AVAudioNode> node);
    const std::shared_ptr<platform::AUParameter>& parameter() const { return parameter_; }
    void setParameter(std::shared_ptr<platform::AUParameter> parameter) { parameter_ = std::move(parameter); }
    const NodeParameterDef& def() const { return def_; }
    void setDef(NodeParameterDef def) { def_ = std::move(def); }

    // The platform parameter's value (0 while unassociated).
    AUValue value() const;
    // Clamps to the platform parameter's range, writes the unit, then the parameter (which informs
    // its observers). Safe on the render thread: no allocation, lock or log. Unassociated: nothing.
    void setValue(AUValue value);
    bool boolValue() const { return value() > 0.5f; }
    void setBoolValue(bool value) { setValue(value ? 1.0f : 0.0f); }
    AUValue minValue() const;
    AUValue maxValue() const;
    ClosedRange<AUValue> range() const { return {minValue(), maxValue()}; }

    std::optional<long> renderObserverToken() const { return renderObserverToken_; }
    void setRenderObserverToken(std::optional<long> token) { renderObserverToken_ = token; }

    // Value, duration and delay in seconds; schedules a ramp in the audio unit.
    void ramp(AUValue to, float duration, float delay = 0);

    // Each automation event reaches the callback in a task of its own on the main queue.
    void recordAutomation(AutomationCallback callback);
    void stopRecording();

    // Looks the parameter up by the definition's address in the node's unit's tree.
    void associate(std::shared_ptr<platform::AVAudioNode> node);
    void associate(std::shared_ptr<platform::AVAudioNode> node, std::shared_ptr<platform::AUParameter> parameter);

    void beginTouch(std::optional<AUValue> value = std::nullopt);
    void endTouch(std::optional<AUValue> value = std::nullopt);

private:
    std::optional<platform::AUParameterObserverToken> parameterObserverToken() const { return parameterObserverToken_; }
    void setParameterObserverToken(std::optional<platform::AUParameterObserverToken> token) {
        parameterObserverToken_ = token;
    }
    AUValue clamped(AUValue value) const;
    void touch(std::optional<AUValue> value, platform::AUParameterAutomationEventType type);

    std::shared_ptr<platform::AVAudioNode> avAudioNode_;
    std::shared_ptr<platform::AUParameter> parameter_;
    NodeParameterDef def_;
    std::optional<long> renderObserverToken_;
    std::optional<platform::AUParameterObserverToken> parameterObserverToken_;
    // The raw unit when the node is an audio unit, so the render thread needs no type test.
    platform::AudioUnit rawUnit_ = nullptr;
};

// The value types a parameter member may have.
template <typename T>
struct NodeParameterTypeTraits;

template <>
struct NodeParameterTypeTraits<float> {
    static AUValue toAUValue(float value) { return value; }
    static float make(AUValue value) { return value; }
};

template <>
struct NodeParameterTypeTraits<bool> {
    static AUValue toAUValue(bool value) { return value ? 1.0f : 0.0f; }
    static bool make(AUValue value) { return value > 0.5f; }
};

template <typename T>
concept NodeParameterType = requires(T t, AUValue v) {
    { NodeParameterTypeTraits<T>::toAUValue(t) } -> std::same_as<AUValue>;
    { NodeParameterTypeTraits<T>::make(v) } -> std::same_as<T>;
};

template <NodeParameterType T>
AUValue toAUValue(T value) {
    return NodeParameterTypeTraits<T>::toAUValue(value);
}

// What node discovery sees of a parameter member.
class ParameterBase {
public:
    virtual ~ParameterBase() = default;
    virtual const std::shared_ptr<NodeParameter>& projectedValue() const = 0;
};

// A parameter member of a node type: reads and writes like a plain value. The node type lists
// its members with Node::declareParameters in its constructor, in declaration order.
template <NodeParameterType T>
class Parameter final : public ParameterBase {
public:
    explicit Parameter(NodeParameterDef def) : param(std::make_shared<NodeParameter>(std::move(def))) {}
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    T wrappedValue() const { return NodeParameterTypeTraits<T>::make(param->value()); }
    void setWrappedValue(T value) { param->setValue(NodeParameterTypeTraits<T>::toAUValue(value)); }
    operator T() const { return wrappedValue(); }
    Parameter& operator=(T value) {
        setWrappedValue(value);
        return *this;
    }

    const std::shared_ptr<NodeParameter>& projectedValue() const override { return param; }
    void setProjectedValue(std::shared_ptr<NodeParameter> value) { param = std::move(value); }
    NodeParameter* operator->() const { return param.get(); }

    std::shared_ptr<NodeParameter> param;
};

}  // namespace tessaly
