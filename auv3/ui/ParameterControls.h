#pragma once
// Controls bound to audio-unit parameters. A control writes the user's moves into its parameter
// on the 0...1 scale, stamped with the page's observer token so the page's own observer never
// hears them back, and shows a 0...1 value without writing anything.
//
// A control holds its parameter weakly: once the parameter is gone the control keeps showing the
// last value and writes nothing.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "auv3/ui/Slider.h"
#include "platform/units/Parameter.h"
#include "widgets/Buttons.h"
#include "widgets/ColourSlider.h"
#include "widgets/ImageKnob.h"
#include "widgets/Knob.h"
#include "widgets/StyleKitKnob.h"

namespace tessaly {

class AUParameterUIControl {
public:
    virtual ~AUParameterUIControl() = default;

    // The bound parameter; null when unbound or when it is gone.
    std::shared_ptr<platform::AUParameter> parameter() const { return parameter_.lock(); }
    std::optional<platform::AUParameterObserverToken> parameterObserverToken() const { return token_; }
    virtual bool isTracking() const = 0;
    // The control's own value scale.
    virtual float minValue() const = 0;
    virtual float maxValue() const = 0;

    // Binds (or unbinds, with no parameter) and installs the control's user-change action once.
    virtual void setup(std::shared_ptr<platform::AUParameter> parameter,
                       std::optional<platform::AUParameterObserverToken> token, float defaultNormalisedValue);
    // Writes a value of the control's scale as (v - min) / (max - min); nothing when unbound or
    // when the scale is empty or the value not finite.
    virtual void setAUParameterValue(float value);
    // Shows a 0...1 value; never writes.
    virtual void updateUIValue(float normalised) = 0;

    std::optional<platform::AUParameterAddress> paramAddress() const;
    // "no param set" when unbound.
    std::string paramID() const;

protected:
    // Writes a 0...1 value at `hostTime` as a value event.
    void writeNormalised(float normalised, uint64_t hostTime) const;
    // (v - min) / (max - min), absent for an empty or non-finite scale.
    std::optional<float> normalise(float value) const;
    // min + n (max - min); absent for a non-finite value or scale.
    std::optional<float> denormalise(float normalised) const;
    virtual void installAction() = 0;
    virtual void applyDefault(float) {}

private:
    std::weak_ptr<platform::AUParameter> parameter_;
    std::optional<platform::AUParameterObserverToken> token_;
    bool actionInstalled_ = false;
};

// The shared half of the knob families: the knob's range, its tracking flag, its default and its
// value-changed action.
template <class KnobType>
class BoundKnob : public KnobType, public AUParameterUIControl {
public:
    using KnobType::KnobType;
    bool isTracking() const override { return platform::UIControl::isTracking(); }
    float minValue() const override { return float(this->minimumValue); }
    float maxValue() const override { return float(this->maximumValue); }
    void updateUIValue(float normalised) override {
        // The knob ends the program on an empty range; a bound knob just shows nothing new.
        if (!(maxValue() > minValue()) || !std::isfinite(normalised)) return;
        showNormalised(normalised);
    }

protected:
    virtual void showNormalised(float normalised) { this->updateUI(normalised); }
    void installAction() override {
        this->addTarget(platform::UIControlEvent::valueChanged, [this] { setAUParameterValue(this->value()); });
    }
    void applyDefault(float d) override { this->defaultValue = d; }
};

class KnobAUv3 : public BoundKnob<faro::Knob> {
public:
    using BoundKnob::BoundKnob;
};

class StyleKitKnobAUv3 : public BoundKnob<faro::StyleKitKnob> {
public:
    using BoundKnob::BoundKnob;
};

class ImageKnobAUv3 : public BoundKnob<faro::ImageKnob> {
public:
    using BoundKnob::BoundKnob;

protected:
    void showNormalised(float normalised) override {
        if (auto v = denormalise(normalised)) updateUIDenormalised(*v);
    }
};

class ImageKnobWithNameAndCountAUv3 : public BoundKnob<faro::ImageKnobWithNameAndCount> {
public:
    using BoundKnob::BoundKnob;
};

class ImageStripKnobAUv3 : public BoundKnob<faro::ImageStripKnob> {
public:
    using BoundKnob::BoundKnob;
};

// The level sliders write their value normalised over their own range (not raw), stamped now.
template <class SliderType>
class BoundColourSlider : public SliderType, public AUParameterUIControl {
public:
    using SliderType::SliderType;
    bool isTracking() const override { return platform::UIControl::isTracking(); }
    float minValue() const override { return SliderType::minValue(); }
    float maxValue() const override { return SliderType::maxValue(); }
    void updateUIValue(float normalised) override {
        if (auto v = denormalise(normalised)) this->setCurrentValue(*v);
    }

protected:
    void installAction() override {
        this->addTarget(platform::UIControlEvent::valueChanged, [this] {
            std::printf("%s\n", faro::shortestDecimal(this->currentValue()).c_str());
            setAUParameterValue(this->currentValue());
        });
    }
    void applyDefault(float d) override { this->defaultValue = d; }
};

class ColourSliderAUv3 : public BoundColourSlider<faro::ColourSlider> {
public:
    using BoundColourSlider::BoundColourSlider;
};

class BiDirectionalColourSliderAUv3 : public BoundColourSlider<faro::BiDirectionalColourSlider> {
public:
    using BoundColourSlider::BoundColourSlider;
};

class AUParameterSlider : public UISlider, public AUParameterUIControl {
public:
    using UISlider::UISlider;
    bool isTracking() const override { return platform::UIControl::isTracking(); }
    float minValue() const override { return minimumValue; }
    float maxValue() const override { return maximumValue; }
    void updateUIValue(float normalised) override {
        if (auto v = denormalise(normalised)) setValue(*v, true);
    }

protected:
    void installAction() override;
};

// On or off: 1 or 0 written on each toggle; any value above 0 shows pressed.
class ToggleViewAUv3 : public faro::ToggleSwitch, public AUParameterUIControl {
public:
    using faro::ToggleSwitch::ToggleSwitch;
    bool isTracking() const override { return false; }
    float minValue() const override { return 0; }
    float maxValue() const override { return 1; }
    void updateUIValue(float normalised) override { updateUIState(normalised > 0); }

protected:
    void installAction() override;
};

// One binding a page lists: the parameter's identifier, the value a reset goes to, the control.
struct AUControlDefinition {
    std::string id;
    float defaultNormalisedValue = 0;
    AUParameterUIControl* control = nullptr;  // owned by the page's view
};

}  // namespace tessaly
