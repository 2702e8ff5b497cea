/*
 * Reads, sets, ramps and records one platform parameter. A node and a parameter have to be
 * supplied first, through associate or by Node::setupParameters; until then value() is 0, the
 * limits come from the definition, and setting, ramping and recording return without effect.
 * setValue acts at once, while ramp puts a change on the unit's queue. Recording runs the other
 * way: an observer receives automation events and passes them to the callback on the main queue.
 */
#include "engine/NodeParameter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/Log.h"
#include "engine/Settings.h"
#include "platform/foundation/Dispatch.h"
#include "platform/units/RawAPI.h"
#include "platform/foundation/Error.h"

namespace tessaly {

using namespace platform;

namespace {
// In samples: at a rate of 44100 a delay of 0.25 s gives 11025 and is cut to 4096.
constexpr uint32_t kMaximumRampDelay = 4096;
}

uint32_t sampleCount(float samples) {
    if (!(samples > 0)) return 0;  // negative, zero and NaN
    // As a float this constant rounds up to 2 to the power of 32, so every value that gets past
    // the test fits. Converting a larger float to uint32_t would be undefined.
    if (samples >= 4294967295.0f) return UINT32_MAX;
    return uint32_t(samples);
}

NodeParameter::NodeParameter(NodeParameterDef def) : def_(std::move(def)) {}

void NodeParameter::setAvAudioNode(std::shared_ptr<AVAudioNode> node) {
    auto* unit = dynamic_cast<AVAudioUnit*>(node.get());
    // Null for a node that is not an audio unit, and setValue then skips the raw write. Read
    // before the node is moved into the member, which empties the argument.
    rawUnit_ = unit ? unit->audioUnit() : nullptr;
    avAudioNode_ = std::move(node);
}

AUValue NodeParameter::value() const { return parameter_ ? parameter_->value() : 0; }

AUValue NodeParameter::minValue() const { return parameter_ ? parameter_->minValue() : def_.range.lower; }
AUValue NodeParameter::maxValue() const { return parameter_ ? parameter_->maxValue() : def_.range.upper; }

AUValue NodeParameter::clamped(AUValue value) const {
    // A range given upside down still clamps into the span it names.
    AUValue lo = minValue(), hi = maxValue();
    // A range from 10 down to 0 is treated as 0 to 10, so 12 becomes 10.
    if (hi < lo) std::swap(lo, hi);
    // The comparisons below would let NaN through, so it becomes the lower limit here.
    if (std::isnan(value)) return lo;
    return std::min(std::max(value, lo), hi);
}

void NodeParameter::setValue(AUValue value) {
    AUParameter* parameter = parameter_.get();
    if (!parameter) return;
    AUValue v = clamped(value);
    if (rawUnit_) AudioUnitSetParameter(rawUnit_, AudioUnitParameterID(def_.address), kAudioUnitScope_Global, 0, v, 0);
    parameter->setValue(v);
}

void NodeParameter::ramp(AUValue to, float duration, float delay) {
    if (!parameter_ || !avAudioNode_) return;
    float rate = float(Settings::sampleRate());
    uint32_t delaySamples = sampleCount(rate * delay);
    if (delaySamples > kMaximumRampDelay) {
        Log("Warning: delay longer than 4096, setting to to 4096");
        delaySamples = kMaximumRampDelay;
    }
    if (parameter_->flags() & kAudioUnitParameterFlag_CanRamp) {
        // Straight onto the unit's queue: a block copy would allocate, and ramps also come from
        // setters that run on the render thread.
        uint32_t length = sampleCount(rate * duration);
        avAudioNode_->auAudioUnit()->scheduleParameter(AUEventSampleTimeImmediate + AUEventSampleTime(delaySamples),
                                                       length, parameter_->address(), clamped(to));
    } else {
        Log("Error: can't ramp parameter " + parameter_->displayName(), OSLogType::error);
    }
}

void NodeParameter::recordAutomation(AutomationCallback callback) {
    if (!parameter_) return;
    // A second recording replaces the first; the earlier observer would otherwise keep posting.
    if (parameterObserverToken_) parameter_->removeParameterObserver(*parameterObserverToken_);
    // Shared by the observer and by each block waiting on the main queue, so the callback stays
    // alive until the last of them is done.
    auto shared = std::make_shared<AutomationCallback>(std::move(callback));
    parameterObserverToken_ = parameter_->tokenByAddingParameterAutomationObserver(
        [shared](size_t count, const AUParameterAutomationEvent* events) {
            for (size_t i = 0; i < count; ++i) {
                // Copied because the block runs later, when the array passed to the observer may
                // be gone.
                AUParameterAutomationEvent event = events[i];
                DispatchQueue::main().async([shared, event] {
                    if (*shared) (*shared)(event);
                });
            }
        });
}

void NodeParameter::stopRecording() {
    if (parameterObserverToken_ && parameter_) parameter_->removeParameterObserver(*parameterObserverToken_);
}

void NodeParameter::associate(std::shared_ptr<AVAudioNode> node) {
    auto tree = node ? node->auAudioUnit()->parameterTree() : nullptr;
    if (!tree) {
        platform::failure("No parameter tree.");
    }
    setAvAudioNode(std::move(node));
    // Looks the parameter up by address in the tree the unit already has; nothing is created,
    // unlike in Node::setupParameters.
    parameter_ = tree->parameter(def_.address);
}

void NodeParameter::associate(std::shared_ptr<AVAudioNode> node, std::shared_ptr<AUParameter> parameter) {
    setAvAudioNode(std::move(node));
    parameter_ = std::move(parameter);
}

void NodeParameter::touch(std::optional<AUValue> value, AUParameterAutomationEventType type) {
    if (!parameter_) return;
    // With a value, the gesture type travels with the write; without one, only the gesture is
    // posted and the value stays as it is.
    if (value)
        parameter_->setValue(*value, 0, 0, type);
    else
        parameter_->postGesture(type);
}

void NodeParameter::beginTouch(std::optional<AUValue> value) { touch(value, AUParameterAutomationEventType::touch); }
void NodeParameter::endTouch(std::optional<AUValue> value) { touch(value, AUParameterAutomationEventType::release); }

}  // namespace tessaly
