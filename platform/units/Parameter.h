#pragma once
// Audio-unit parameters and parameter groups.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/units/ObserverList.h"

namespace platform {

using AUParameterAddress = uint64_t;
using AUValue = float;
using AUParameterObserverToken = uint64_t;

enum AudioUnitParameterUnit : uint32_t {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
    kAudioUnitParameterUnit_CustomUnit = 26,
};

using AudioUnitParameterOptions = uint32_t;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_CanRamp = 1u << 25;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsHighResolution = 1u << 23;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_NonRealTime = 1u << 24;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_ExpertMode = 1u << 26;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_MeterReadOnly = 1u << 15;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsReadable = 1u << 30;
constexpr AudioUnitParameterOptions kAudioUnitParameterFlag_IsWritable = 1u << 31;

enum class AUParameterAutomationEventType : uint32_t { value = 0, touch = 1, release = 2 };

struct AUParameterAutomationEvent {
    uint64_t hostTime = 0;
    AUParameterAddress address = 0;
    AUValue value = 0;
    AUParameterAutomationEventType eventType = AUParameterAutomationEventType::value;
    uint64_t reserved = 0;
};

using AUParameterObserver = std::function<void(AUParameterAddress, AUValue)>;
using AUParameterAutomationObserver = std::function<void(size_t count, const AUParameterAutomationEvent* events)>;

class AUParameter;
class AUParameterTree;

// A node of a parameter tree: a parameter, a group or the tree itself.
class AUParameterNode : public std::enable_shared_from_this<AUParameterNode> {
public:
    virtual ~AUParameterNode() = default;
    const std::string& identifier() const { return identifier_; }
    const std::string& displayName() const { return displayName_; }
    // Dotted identifiers from the tree's top level down to this node.
    std::string keyPath() const;

    // Observers of this node run synchronously on the thread that changed the value; they must
    // not allocate when values change on the render thread.
    AUParameterObserverToken tokenByAddingParameterObserver(AUParameterObserver observer);
    AUParameterObserverToken tokenByAddingParameterAutomationObserver(AUParameterAutomationObserver observer);
    // Unknown tokens are ignored.
    void removeParameterObserver(AUParameterObserverToken token);

protected:
    AUParameterNode(std::string identifier, std::string name)
        : identifier_(std::move(identifier)), displayName_(std::move(name)) {}
    friend class AUParameter;
    friend class AUParameterGroup;
    friend class AUParameterTree;
    void notify(AUParameterObserverToken originator, AUParameterAddress address, AUValue value,
                AUParameterAutomationEventType type, uint64_t hostTime) const;

    std::string identifier_;
    std::string displayName_;
    AUParameterNode* parent_ = nullptr;  // set when the node is placed in a group; groups own their children
    ObserverList<AUParameterObserver> observers_;
    ObserverList<AUParameterAutomationObserver> automationObservers_;
};

class AUParameter : public AUParameterNode {
public:
    AUParameterAddress address() const { return address_; }
    AUValue minValue() const { return min_; }
    AUValue maxValue() const { return max_; }
    AudioUnitParameterUnit unit() const { return unit_; }
    const std::string& unitName() const { return unitName_; }
    AudioUnitParameterOptions flags() const { return flags_; }
    const std::vector<std::string>& valueStrings() const { return valueStrings_; }
    const std::vector<AUParameterAddress>& dependentParameters() const { return dependents_; }

    // Reads through the tree's value provider when there is one.
    AUValue value() const;
    // Stores, runs the tree's value observer, then this node's and its ancestors' observers. No clamping.
    void setValue(AUValue value);
    void setValue(AUValue value, AUParameterObserverToken originator, uint64_t hostTime = 0,
                  AUParameterAutomationEventType eventType = AUParameterAutomationEventType::value);
    // Reports a gesture (touch or release) at the current value to the automation observers
    // without storing anything, so a write racing the gesture is never overwritten by a value
    // read before it.
    void postGesture(AUParameterAutomationEventType eventType, AUParameterObserverToken originator = 0,
                     uint64_t hostTime = 0) const;
    std::string stringFromValue(const AUValue* value) const;
    std::optional<AUValue> valueFromString(const std::string& text) const;

private:
    friend class AUParameterTree;
    AUParameter() : AUParameterNode({}, {}) {}
    AUParameterTree* tree() const { return tree_; }
    AUParameterTree* tree_ = nullptr;

    AUParameterAddress address_ = 0;
    AUValue min_ = 0;
    AUValue max_ = 1;
    AudioUnitParameterUnit unit_ = kAudioUnitParameterUnit_Generic;
    std::string unitName_;
    AudioUnitParameterOptions flags_ = 0;
    std::vector<std::string> valueStrings_;
    std::vector<AUParameterAddress> dependents_;
    std::atomic<AUValue> value_{0};
};

class AUParameterGroup : public AUParameterNode {
public:
    ~AUParameterGroup() override;
    const std::vector<std::shared_ptr<AUParameterNode>>& children() const { return children_; }
    // Parameters below this group, depth first in child order.
    std::vector<std::shared_ptr<AUParameter>> allParameters() const;

protected:
    friend class AUParameterTree;
    AUParameterGroup(std::string identifier, std::string name) : AUParameterNode(std::move(identifier), std::move(name)) {}
    void adopt(std::vector<std::shared_ptr<AUParameterNode>> children);
    std::vector<std::shared_ptr<AUParameterNode>> children_;
};

class AUParameterTree : public AUParameterGroup {
public:
    using ValueObserver = std::function<void(AUParameter*, AUValue)>;
    using ValueProvider = std::function<AUValue(AUParameter*)>;
    using StringFromValue = std::function<std::string(AUParameter*, const AUValue*)>;
    using ValueFromString = std::function<AUValue(AUParameter*, const std::string&)>;

    static std::shared_ptr<AUParameter> createParameter(
        const std::string& identifier, const std::string& name, AUParameterAddress address, AUValue min, AUValue max,
        AudioUnitParameterUnit unit, const std::string& unitName = {}, AudioUnitParameterOptions flags = 0,
        std::vector<std::string> valueStrings = {}, std::vector<AUParameterAddress> dependentParameters = {});
    static std::shared_ptr<AUParameterGroup> createGroup(const std::string& identifier, const std::string& name,
                                                         std::vector<std::shared_ptr<AUParameterNode>> children);
    // A child may belong to one tree only; a parameter already placed elsewhere makes this return null.
    static std::shared_ptr<AUParameterTree> createTree(std::vector<std::shared_ptr<AUParameterNode>> children);

    std::shared_ptr<AUParameter> parameter(AUParameterAddress address) const;
    // Looks up a dotted identifier path ("group.param" or "param"); null when it names no parameter.
    std::shared_ptr<AUParameter> parameter(const std::string& keyPath) const;
    std::shared_ptr<AUParameterNode> valueForKeyPath(const std::string& keyPath) const;

    // Installed by the unit before rendering starts; read on any thread afterwards.
    ValueObserver implementorValueObserver;
    ValueProvider implementorValueProvider;
    StringFromValue implementorStringFromValueCallback;
    ValueFromString implementorValueFromStringCallback;

    ~AUParameterTree() override;

private:
    AUParameterTree() : AUParameterGroup("", "") {}
    std::vector<std::shared_ptr<AUParameter>> byAddress_;  // sorted by address, fixed at creation
};

}  // namespace platform
