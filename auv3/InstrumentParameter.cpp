/*
 * Converts parameter values between real units and the 0...1 scale, applies them through the
 * owner's closures and announces the change. A normalised value enters at setFromNormalised, which
 * computes the real value, remembers the pair and calls set. From there set runs the setter, reads
 * the result back for the delegate and ends in notify, directly or, on the render thread, through
 * a queued task and deliverChange. setNormalised touches the platform parameter alone and relies
 * on its observer to bring the value back in.
 */
#include "auv3/InstrumentParameter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "auv3/RenderThreadMessenger.h"
#include "kernels/TessalyAU.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"

namespace tessaly {

// MARK: InstrumentParameter

float InstrumentParameter::normalisedFromValue(float value) const {
    // For a range of 0...2 with taper 1, the value 0.5 gives 0.25, or 0.75 when reversed.
    const float n = normalized(value, range(), taper());
    return reversed() ? 1 - n : n;
}

float InstrumentParameter::valueFromNormalised(float normalised) const {
    // The flip comes before the curve here and after it in normalisedFromValue, so that each
    // undoes the other.
    const float n = reversed() ? 1 - normalised : normalised;
    const float v = denormalized(n, range(), taper());
    // Rounding is done last, in real units: with range 0...10 and taper 1, 0.26 becomes 2.6 and
    // then 3.
    return rounded() ? std::round(v) : v;
}

float InstrumentParameter::value() const {
    // An empty getter reads as 0, whereas the one the constructor installs returns -1 and prints a
    // message.
    const float v = getter() ? getter()() : 0.0f;
    return rounded() ? std::round(v) : v;
}

float InstrumentParameter::normalisedValue() const { return normalisedFromValue(value()); }

float InstrumentParameter::normalisedDefaultValue() const { return normalisedFromValue(defaultValue()); }

std::string InstrumentParameter::notificationName() const { return name() + "-notification"; }

std::string InstrumentParameter::displayValue() const {
    // Calling an empty std::function would throw, so a record without a display closure gives an
    // empty text.
    if (!displayGetter()) return {};
    return displayGetter()(normalisedValue(), value(), range(), name());
}

float InstrumentParameter::processCurve(float control, float taper, float skew) {
    const float c = std::clamp(control, 0.0f, 1.0f);
    const float k = std::clamp(skew, 0.0f, 1.0f);
    const float t = std::max(taper, 0.0f);
    // A taper of 0 makes the exponent infinite, which pow accepts: for a control strictly between
    // 0 and 1 the power is 0 and this curve gives 1.
    const float easeOut = 1 - std::pow(std::fabs(c - 1), 1 / t);
    const float easeIn = std::pow(c, t);
    // With control 0.5, taper 2 and skew 0.5, the curves give about 0.293 and 0.25, and the blend
    // about 0.271.
    return k * easeOut + (1 - k) * easeIn;
}

// A straight line without taper or clamping: 1.5 in a range of 0...2 gives 3.
float InstrumentParameter::denormalise(float normalised, FloatRange range) {
    return range.lower + normalised * (range.upper - range.lower);
}

// The bounds must differ, since their distance is the divisor.
float InstrumentParameter::normalise(float value, FloatRange range) {
    return (value - range.lower) / (range.upper - range.lower);
}

// MARK: texts

std::string AUInstrumentParameter::defaultDisplayText(float value, const std::string& name) {
    return name + ": " + decimalText(value, 3);
}

// MARK: AUInstrumentParameter

namespace {

// The delegate every record starts with: told, it does nothing.
class NoOpDelegate : public InstrumentParameterDelegate {
public:
    void parameterDidChange(const InstrumentParameter&, const std::string&, float, float) override {}
};

// One instance serves all records that keep the default. As a function-local static it is made on
// first use, so a record built during program load can have it too.
const std::shared_ptr<InstrumentParameterDelegate>& noOpDelegate() {
    static const std::shared_ptr<InstrumentParameterDelegate> delegate = std::make_shared<NoOpDelegate>();
    return delegate;
}

// The task must carry a string as its object, as the default getter's does; the cast doesn't
// check.
void printGetterNotSet(const DeferredTask& task) {
    platform::print("getter for " + *static_cast<const std::string*>(task.object.get()) + " not set");
}

void printSetterNotSet(const DeferredTask& task) {
    platform::print("setter for " + *static_cast<const std::string*>(task.object.get()) + " not set - " +
                    realText(float(task.numbers[0])));
}

}  // namespace

AUInstrumentParameter::AUInstrumentParameter(std::string name, float defaultValue, FloatRange range, float taper,
                                             float skew, bool rounded, bool reversed, const std::string& identifier,
                                             platform::AUParameterAddress address)
    : state_(std::make_shared<State>()) {
    auto& s = *state_;
    // The default closures capture this shared name instead of the state. Capturing the state
    // would make it own itself through its closures, and it would never be freed.
    auto sharedName = std::make_shared<const std::string>(std::move(name));
    s.name = sharedName;
    s.range = range;
    s.taper = taper;
    s.skew = skew;
    s.rounded = rounded;
    s.reversed = reversed;
    s.parameter = AUParameterExt::parameterWithIdentifier(identifier, *sharedName, address, 0.0f, 1.0f,
                                                          platform::kAudioUnitParameterUnit_Generic,
                                                          AudioUnitParameterOptionsDefault);
    // The default is only recorded; the owner's setter isn't run during construction.
    s.defaultValue = defaultValue;
    s.getter = [sharedName]() -> float {
        // Building and printing the text may allocate or block, so on the render thread only the
        // shared name is posted and the messenger does the rest.
        if (isRenderThread()) {
            DeferredTask task;
            task.run = printGetterNotSet;
            task.object = sharedName;
            RenderThreadMessenger::shared().post(std::move(task));
        } else {
            platform::print("getter for " + *sharedName + " not set");
        }
        return -1.0f;
    };
    s.setter = [sharedName](float value) {
        if (isRenderThread()) {
            DeferredTask task;
            task.run = printSetterNotSet;
            task.object = sharedName;
            task.numbers[0] = value;
            RenderThreadMessenger::shared().post(std::move(task));
        } else {
            platform::print("setter for " + *sharedName + " not set - " + realText(value));
        }
    };
    s.displayGetter = [](float, float value, FloatRange, const std::string& name) {
        return defaultDisplayText(value, name);
    };
    s.delegate = noOpDelegate();
}

AUInstrumentParameter AUInstrumentParameter::withDefaultNormalisedValue(std::string name, float defaultNormalisedValue,
                                                                        FloatRange range, float taper, float skew,
                                                                        bool rounded, bool reversed,
                                                                        const std::string& identifier,
                                                                        platform::AUParameterAddress address) {
    // With range 0...2 and taper 2, a normalised default of 0.5 is stored as 2 times 0.25, which
    // is 0.5 in real units.
    return AUInstrumentParameter(std::move(name), denormalized(defaultNormalisedValue, range, taper), range, taper, skew,
                                 rounded, reversed, identifier, address);
}

void AUInstrumentParameter::set(float value) const {
    if (state_->setter) state_->setter(value);
    float liveValue = 0;
    float normalised = 0;
    // Without a delegate the getter isn't run here, and both values stay 0; the flag tells notify
    // not to use them.
    const bool tell = state_->delegate != nullptr;
    if (tell) {
        // Read after the setter, so the delegate hears what the owner actually took, for example 2
        // if it limits a 3.
        liveValue = this->value();
        normalised = normalisedFromValue(liveValue);
    }
    if (isRenderThread()) {
        // The delegate, the display text and the notification run on the messenger thread with
        // the values of this moment.
        DeferredTask task;
        task.run = deliverChange;
        // The task shares the state, so the record it was posted from may be gone by the time of
        // delivery.
        task.object = state_;
        task.numbers = {double(value), double(liveValue), double(normalised), tell ? 1.0 : 0.0};
        RenderThreadMessenger::shared().post(std::move(task));
        return;
    }
    notify(value, liveValue, normalised, tell);
}

void AUInstrumentParameter::deliverChange(const DeferredTask& task) {
    // The task keeps its object as const. The state was created non-const, so casting that away is
    // valid, and the handle built on it acts on the same parameter.
    auto state = std::const_pointer_cast<State>(std::static_pointer_cast<const State>(task.object));
    AUInstrumentParameter(state).notify(float(task.numbers[0]), float(task.numbers[1]), float(task.numbers[2]),
                                        task.numbers[3] != 0);
}

void AUInstrumentParameter::notify(float value, float liveValue, float normalised, bool tellDelegate) const {
    // The delegate is checked again because it may have been removed between posting and delivery.
    if (tellDelegate && state_->delegate) state_->delegate->parameterDidChange(*this, identifier(), liveValue, normalised);
    std::string display;
    if (state_->displayGetter) {
        // Off the render thread the text is read now; handed over, it is made from the values
        // read when the value was applied.
        if (tellDelegate)
            display = state_->displayGetter(normalised, liveValue, state_->range, name());
        else
            display = displayValue();
    }
    platform::NotificationUserInfo info;
    info["parameterName"] = name();
    // This is the value asked for, while the delegate gets the one read back, so the two differ
    // when the owner adjusts it.
    info["parameterValue"] = value;
    info["parameterDisplay"] = display;
    info["parameterID"] = state_->uuid.uuidString();
    platform::NotificationCenter::defaultCenter().post(kParameterUpdatedNotification, {}, std::move(info));
}

void AUInstrumentParameter::setNormalised(float normalised) const { state_->parameter->setValue(normalised); }

namespace {
// The normalised bits fill the upper half and the value's bits the lower: 1.0 and 2.0 pack to
// 0x3F80000040000000. The all-ones mark for "none applied" would need a NaN in both halves.
uint64_t packPair(float normalised, float value) {
    return uint64_t(std::bit_cast<uint32_t>(normalised)) << 32 | std::bit_cast<uint32_t>(value);
}
}  // namespace

void AUInstrumentParameter::setFromNormalised(float normalised) const {
    const float value = valueFromNormalised(normalised);
    // Stored before set, so that a delegate or observer asking for normalisedValue during the
    // change already finds the new pair.
    state_->lastApplied.store(packPair(normalised, value), std::memory_order_release);
    set(value);
}

float AUInstrumentParameter::normalisedValue() const {
    const float now = value();
    const uint64_t pair = state_->lastApplied.load(std::memory_order_acquire);
    // The value must match bit for bit. With range 0...10, taper 1 and rounding, 0.26 applied as 3
    // reads back as 0.26, not 0.3; once the owner's value moves to 4, it's computed afresh as 0.4.
    // Both halves come from one atomic load, so they belong to the same application.
    if (pair != kNoneApplied && std::bit_cast<uint32_t>(now) == uint32_t(pair))
        return std::bit_cast<float>(uint32_t(pair >> 32));
    return normalisedFromValue(now);
}

}  // namespace tessaly
