#pragma once
// The parameter record a conductor declares each automatable parameter with: the platform
// parameter (always 0...1), the real range and value curve, the owner's getter, setter and
// display closures, and a delegate told about applied values.
//
// A record is a handle: copies share one state (the platform parameter, the closures, the
// delegate), so every copy acts on the same parameter and owner.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Helpers.h"
#include "platform/foundation/Misc.h"
#include "platform/foundation/UUID.h"
#include "platform/units/Parameter.h"

namespace tessaly {

using FloatRange = ClosedRange<float>;
struct DeferredTask;

// Notification names of the audio-unit base.
inline constexpr const char* kPresetLoadedNotification = "presetLoaded";
inline constexpr const char* kParameterUpdatedNotification = "parameterUpdated";

class InstrumentParameter;

class InstrumentParameterDelegate {
public:
    virtual ~InstrumentParameterDelegate() = default;
    virtual void parameterDidChange(const InstrumentParameter& parameter, const std::string& identifier, float value,
                                    float normalised) = 0;
};

// The abstract record, with the shared behaviour of its extension as defaults.
class InstrumentParameter {
public:
    using Getter = std::function<float()>;
    using Setter = std::function<void(float)>;
    // Normalised value, value, range and name to the display text.
    using DisplayGetter = std::function<std::string(float normalised, float value, FloatRange range, const std::string& name)>;

    virtual ~InstrumentParameter() = default;

    virtual const platform::UUID& uuid() const = 0;
    virtual const std::string& name() const = 0;
    virtual const std::string& identifier() const = 0;
    virtual float defaultValue() const = 0;
    virtual void setDefaultValue(float value) = 0;
    virtual float normalisedDefaultValue() const;
    // The getter's result, rounded (halves away from zero) when the record is rounded.
    virtual float value() const;
    virtual float normalisedValue() const;
    virtual FloatRange range() const = 0;
    virtual float taper() const = 0;
    // Name followed by "-notification".
    virtual std::string notificationName() const;
    virtual const Getter& getter() const = 0;
    virtual void setGetter(Getter getter) = 0;
    virtual const Setter& setter() const = 0;
    virtual void setSetter(Setter setter) = 0;
    virtual const DisplayGetter& displayGetter() const = 0;
    virtual void setDisplayGetter(DisplayGetter getter) = 0;
    virtual std::string displayValue() const;
    virtual bool rounded() const = 0;
    virtual bool reversed() const = 0;
    virtual const std::shared_ptr<InstrumentParameterDelegate>& delegate() const = 0;
    virtual void setDelegate(std::shared_ptr<InstrumentParameterDelegate> delegate) = 0;
    // Applies a value in real units (Swift's set(value:)).
    virtual void set(float value) const = 0;
    // Writes a 0...1 value into the platform parameter (Swift's set(normalised:)).
    virtual void setNormalised(float normalised) const = 0;

    void resetToDefault() const { setNormalised(normalisedDefaultValue()); }

    // A blend of an ease-out and an ease-in curve: k(1 - |c - 1|^(1/t)) + (1 - k)c^t with c and
    // k clamped to 0...1 and a negative taper taken as 0.
    static float processCurve(float control, float taper, float skew);
    static float denormalise(float normalised, FloatRange range);
    static float normalise(float value, FloatRange range);

    // Real value to the normalised scale and back, as every record converts.
    float normalisedFromValue(float value) const;
    float valueFromNormalised(float normalised) const;
};

class AUInstrumentParameter : public InstrumentParameter, public InstrumentParameterDelegate {
public:
    AUInstrumentParameter(std::string name, float defaultValue, FloatRange range, float taper, float skew, bool rounded,
                          bool reversed, const std::string& identifier, platform::AUParameterAddress address);
    // The default given on the 0...1 scale: the default is lower + (upper - lower) n^taper
    // (`reversed` does not enter).
    static AUInstrumentParameter withDefaultNormalisedValue(std::string name, float defaultNormalisedValue,
                                                            FloatRange range, float taper, float skew, bool rounded,
                                                            bool reversed, const std::string& identifier,
                                                            platform::AUParameterAddress address);

    const platform::UUID& uuid() const override { return state_->uuid; }
    const std::string& name() const override { return *state_->name; }
    const std::string& identifier() const override { return state_->parameter->identifier(); }
    platform::AUParameterAddress address() const { return state_->parameter->address(); }
    float defaultValue() const override { return state_->defaultValue; }
    void setDefaultValue(float value) override { state_->defaultValue = value; }
    FloatRange range() const override { return state_->range; }
    float taper() const override { return state_->taper; }
    float skew() const { return state_->skew; }
    void setSkew(float skew) { state_->skew = skew; }
    const std::shared_ptr<platform::AUParameter>& parameter() const { return state_->parameter; }
    const Getter& getter() const override { return state_->getter; }
    void setGetter(Getter getter) override { state_->getter = std::move(getter); }
    const Setter& setter() const override { return state_->setter; }
    void setSetter(Setter setter) override { state_->setter = std::move(setter); }
    const DisplayGetter& displayGetter() const override { return state_->displayGetter; }
    void setDisplayGetter(DisplayGetter getter) override { state_->displayGetter = std::move(getter); }
    bool rounded() const override { return state_->rounded; }
    void setRounded(bool rounded) { state_->rounded = rounded; }
    bool reversed() const override { return state_->reversed; }
    void setReversed(bool reversed) { state_->reversed = reversed; }
    const std::shared_ptr<InstrumentParameterDelegate>& delegate() const override { return state_->delegate; }
    void setDelegate(std::shared_ptr<InstrumentParameterDelegate> delegate) override {
        state_->delegate = std::move(delegate);
    }

    // Runs the setter, tells the delegate and posts "parameterUpdated". On the render thread the
    // delegate call and the notification (with its display text) are handed to the messenger
    // thread; the setter runs at once. The platform parameter is not changed.
    void set(float value) const override;
    void setNormalised(float normalised) const override;
    // What the platform parameter's observer does: set(valueFromNormalised(normalised)), and the
    // pair is kept so that, while the owner's value stays what it was set to, normalisedValue()
    // gives back exactly `normalised` (a taper's round trip through the value would drift).
    void setFromNormalised(float normalised) const;
    float normalisedValue() const override;

    // The record's own delegate operation does nothing.
    void parameterDidChange(const InstrumentParameter&, const std::string&, float, float) override {}

    bool sharesStateWith(const AUInstrumentParameter& other) const { return state_ == other.state_; }

    // The default display text: the name, ": " and the value with at most three fraction digits.
    static std::string defaultDisplayText(float value, const std::string& name);

private:
    struct State {
        platform::UUID uuid;
        std::shared_ptr<const std::string> name;
        FloatRange range;
        float defaultValue = 0;
        float taper = 1;
        float skew = 0.5f;
        std::shared_ptr<platform::AUParameter> parameter;
        Getter getter;
        DisplayGetter displayGetter;
        Setter setter;
        bool rounded = false;
        bool reversed = false;
        std::shared_ptr<InstrumentParameterDelegate> delegate;
        // The last normalised value applied and the value it gave, published as one pair.
        std::atomic<uint64_t> lastApplied{kNoneApplied};
    };
    static constexpr uint64_t kNoneApplied = ~uint64_t(0);
    explicit AUInstrumentParameter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    static void deliverChange(const DeferredTask& task);
    void notify(float value, float liveValue, float normalised, bool toldDelegate) const;

    std::shared_ptr<State> state_;
};

// Text of a value with at most `digits` fraction digits, trailing zeros dropped ("7", "0.333").
using platform::decimalText;

}  // namespace tessaly
